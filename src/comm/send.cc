// Sending: the pacing handed to the driver, and the typed keys with their map and echo.
#include <algorithm>

#include "comm/display.h"
#include "comm/terminal.h"
#include "vm/layout.h"

namespace wexla::comm {

using namespace layout;

void send_byte(Machine& m, uint16_t value) {
    if (!m.driver) return;
    CommState& s = comm_state(m);
    int char_ms = std::max(0, static_cast<int>(m.var(kChardelay)));
    int line_ms = std::max(0, static_cast<int>(m.var(kLinedelay)));
    if (char_ms != s.pacing[0] || line_ms != s.pacing[1]) {
        m.driver->set_pacing(char_ms, line_ms);
        s.pacing[0] = char_ms;
        s.pacing[1] = line_ms;
    }
    m.driver->send_byte(value);
}

void send_key(Machine& m, uint8_t key) {
    uint8_t out[2];
    int n = map_byte(m.var(kOmap), key, true, out);
    for (int i = 0; i < n; ++i) send_byte(m, out[i]);
    if (m.var(kLocalecho) != 0 && n > 0) {
        flush_pending(m);  // what came before the key shows before it
        m.out->write(out, static_cast<size_t>(n));
        m.out->flush();
    }
}

}  // namespace wexla::comm
