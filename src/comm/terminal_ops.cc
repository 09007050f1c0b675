// The words of the terminal: the capture log, the status line, sending and receiving.
#include "comm/terminal.h"
#include "vm/layout.h"
#include "vm/messages.h"
#include "vm/ops.h"
#include "vm/stack.h"

namespace wexla::vm {

using namespace layout;

int op_log(Machine& m, Addr&) {
    Addr name = static_cast<Addr>(data_pop(m));
    comm::CommState& s = comm::comm_state(m);
    comm::close_log(m);
    std::string text = m.ds.c_string(name);
    if (text.size() >= 256) {
        // The name would not fit the logname buffer; a cut name would open another file.
        con_printf(m, "log: name too long\n");
        m.ds.set_byte(kLogname, 0);
        return 0;
    }
    m.ds.store_string(kLogname, text);
    if (text.empty()) return 0;
    if (s.log.open(text) != 0) m.ds.set_byte(kLogname, 0);  // silent: logging stays off
    return 0;
}

int op_end_log(Machine& m, Addr&) {
    comm::close_log(m);
    m.ds.set_byte(kLogname, 0);
    return 0;
}

int op_status(Machine& m, Addr&) {
    comm::status_line(m);
    return 0;
}

int op_send(Machine& m, Addr&) {
    Addr a = static_cast<Addr>(data_pop(m));
    std::string text = m.ds.c_string(a);
    if (!m.driver) return 0;
    // Each byte widened with its sign, as the driver ignores the high byte.
    for (char c : text) m.driver->send_byte(static_cast<uint16_t>(static_cast<int8_t>(c)));
    return 0;
}

int op_csend(Machine& m, Addr&) {
    Cell v = data_pop(m);
    if (m.driver) m.driver->send_byte(static_cast<uint16_t>(v));
    return 0;
}

int op_receive(Machine& m, Addr&) {
    int32_t seconds = data_pop(m);
    int count = 0;
    while (count < 256) {
        // The time-out runs between bytes: it starts again after every stored byte.
        int64_t deadline = m.clock->monotonic_ms() + int64_t{seconds} * 1000;
        int c;
        for (;;) {
            c = comm::receive_step(m);
            if (c != -1) break;
            // Without a time-out, a far end gone for good ends the wait as a time-out does:
            // no byte can come any more.
            if ((seconds != 0 && m.clock->monotonic_ms() >= deadline) ||
                (seconds == 0 && m.driver && m.driver->far_end_gone())) {
                comm::flush_pending(m);
                data_push(m, 0);
                return 0;
            }
            comm::idle_wait(m, seconds != 0 ? deadline : comm::kNoDeadline, false);
        }
        if (c == '\n') break;
        if (c == 0) continue;  // inside a NUL-terminated line it would hide what follows
        m.ds.set_byte(static_cast<Addr>(kReceiveLine + count), static_cast<uint8_t>(c));
        ++count;
    }
    if (count > 0 && m.ds.byte(static_cast<Addr>(kReceiveLine + count - 1)) == '\r') --count;
    m.ds.set_byte(static_cast<Addr>(kReceiveLine + count), 0);
    comm::flush_pending(m);
    data_push(m, static_cast<Cell>(kReceiveLine));
    return 0;
}

int op_creceive(Machine& m, Addr&) {
    data_push(m, static_cast<Cell>(comm::receive_step(m)));
    return 0;
}

}  // namespace wexla::vm
