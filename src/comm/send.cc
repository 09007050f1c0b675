// Sending: the pacing handed to the driver, the bound on the send queue, breaks, the typed
// keys with their map and echo, and the line-end map itself.
#include "comm/send.h"

#include <algorithm>

#include "comm/receive.h"
#include "vm/layout.h"

namespace wexla::comm {

using namespace layout;

namespace {

// The pacing chardelay and linedelay ask for, to the driver when it changed.
void update_pacing(Machine& m, CommState& s) {
    int char_ms = std::max(0, static_cast<int>(m.var(kChardelay)));
    int line_ms = std::max(0, static_cast<int>(m.var(kLinedelay)));
    if (char_ms == s.pacing[0] && line_ms == s.pacing[1]) return;
    LineSettings line = m.driver->settings();
    line.char_ms = char_ms;
    line.line_ms = line_ms;
    m.driver->apply(line);
    s.pacing[0] = char_ms;
    s.pacing[1] = line_ms;
}

// A queue past the bound: the sending word waits for the port to take it down to half the
// bound, the far end to go, or the interrupt key. Received bytes stay where they are, for the
// script's next wait.
void wait_for_room(Machine& m) {
    for (;;) {
        PortStatus st = m.driver->status();
        if (st.queued <= kSendBound / 2 || st.send_stopped || !m.waiter) return;
        m.check_interrupt();
        if (m.interrupt && *m.interrupt) return;  // a handler that lets the program go on
        m.waiter->pause(100);
    }
}

}  // namespace

void send_bytes(Machine& m, std::span<const uint8_t> bytes) {
    if (!m.driver || bytes.empty()) return;
    CommState& s = comm_state(m);
    update_pacing(m, s);
    if (s.recorder) s.recorder->sent(bytes);
    m.driver->send(bytes);
    if (m.driver->status().queued > kSendBound) wait_for_room(m);
}

void send_byte(Machine& m, uint16_t value) {
    uint8_t b = static_cast<uint8_t>(value & 0xFF);
    send_bytes(m, {&b, 1});
}

void send_break(Machine& m) {
    if (!m.driver) return;
    CommState& s = comm_state(m);
    if (s.recorder) s.recorder->sent_break();
    m.driver->flush();  // what was sent before the break goes before it
    m.driver->send_break();
}

int map_byte(int bits, uint8_t c, bool keys, uint8_t out[2]) {
    if (c == '\r') {
        if (bits & kMapDropCr) return 0;
        if (bits & kMapCrCrlf) {
            out[0] = '\r';
            out[1] = '\n';
            return 2;
        }
        out[0] = (bits & kMapCrLf) ? '\n' : '\r';
        return 1;
    }
    if (c == '\n') {
        if (bits & kMapDropLf) return 0;
        if (bits & kMapLfCrlf) {
            out[0] = '\r';
            out[1] = '\n';
            return 2;
        }
        out[0] = (bits & kMapLfCr) ? '\r' : '\n';
        return 1;
    }
    out[0] = c;
    if (keys && c == 0x7F && (bits & kMapDelBs)) out[0] = 0x08;
    if (keys && c == 0x08 && (bits & kMapBsDel)) out[0] = 0x7F;
    return 1;
}

void send_key(Machine& m, uint8_t key) {
    uint8_t out[2];
    int n = map_byte(m.var(kOmap), key, true, out);
    send_bytes(m, {out, static_cast<size_t>(n)});
    if (m.var(kLocalecho) != 0 && n > 0) {
        flush_pending(m);  // what came before the key shows before it
        m.out->write(out, static_cast<size_t>(n));
        m.out->flush();
    }
}

}  // namespace wexla::comm
