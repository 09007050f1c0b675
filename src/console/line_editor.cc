// Placeholder line reader until the editor lands: reads keys up to Enter.
#include "console/line_editor.h"

namespace wexla::console {

int read_line(Machine& m, Addr buf, int size, const char*, int, int) {
    int n = 0;
    for (;;) {
        int k = m.console->read_key();
        if (k < 0 || k == 13 || k == 10) break;
        if (n < size - 1) m.ds.set_byte(static_cast<Addr>(buf + n++), static_cast<uint8_t>(k));
    }
    m.ds.set_byte(static_cast<Addr>(buf + n), 0);
    return 0;
}

void show_char(Machine& m, int c) {
    if (c >= 0 && c < 32) {
        m.out->put('^');
        m.out->put(static_cast<char>(c + 64));
    } else {
        m.out->put(static_cast<char>(c));
    }
}

}  // namespace wexla::console
