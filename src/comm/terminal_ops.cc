// The words of the terminal: the capture log, the status line, sending and receiving.
#include <algorithm>
#include <cstring>

#include "comm/terminal.h"
#include "vm/activity.h"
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
        vm::count_failure(m, kRcFail);
        return 0;
    }
    m.ds.store_string(kLogname, text);
    if (text.empty()) return 0;
    if (s.log.open(m.files, text) != 0) m.ds.set_byte(kLogname, 0);  // silent: logging stays off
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
    for (char c : text) comm::send_byte(m, static_cast<uint16_t>(static_cast<int8_t>(c)));
    return 0;
}

int op_csend(Machine& m, Addr&) {
    Cell v = data_pop(m);
    comm::send_byte(m, static_cast<uint16_t>(v));
    return 0;
}

namespace {

// Stores the bytes of a received run in the receive-line buffer after its count bytes, up to
// a line feed or until the buffer holds 256. Returns how many bytes of the run that took
// (the line feed included); *line_end tells whether it ended the line.
int take_line_bytes(Machine& m, const uint8_t* run, int n, int* count, bool* line_end) {
    int i = 0;
    while (i < n && *count < 256) {
        int span = std::min(n - i, 256 - *count);
        // The stretch up to the first line feed or NUL.
        const void* lf = std::memchr(run + i, '\n', static_cast<size_t>(span));
        int j = lf ? static_cast<int>(static_cast<const uint8_t*>(lf) - (run + i)) : span;
        if (const void* nul = std::memchr(run + i, 0, static_cast<size_t>(j)))
            j = static_cast<int>(static_cast<const uint8_t*>(nul) - (run + i));
        m.ds.store_bytes(static_cast<Addr>(kReceiveLine + *count), run + i, static_cast<size_t>(j));
        *count += j;
        i += j;
        if (j < span) {
            // A NUL inside a NUL-terminated line would hide what follows: not stored.
            if (run[i++] == '\n') {
                *line_end = true;
                break;
            }
        }
    }
    return i;
}

}  // namespace

int op_receive(Machine& m, Addr&) {
    int32_t seconds = data_pop(m);
    int count = 0;
    bool line_end = false;
    while (count < 256 && !line_end) {
        // The time-out runs between bytes: it starts again after every stored byte.
        int64_t deadline = seconds != 0 ? m.clock->monotonic_ms() + int64_t{seconds} * 1000 : 0;
        const uint8_t* run;
        int n;
        int c = -1;
        for (;;) {
            n = comm::receive_peek(m, &run);
            if (n > 0) break;
            if (n < 0 && (c = comm::receive_step(m)) != -1) break;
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
        if (n > 0) {
            // The run passes the receive step as far as the line takes it.
            comm::receive_take(m, run, take_line_bytes(m, run, n, &count, &line_end));
        } else {
            uint8_t b = static_cast<uint8_t>(c);
            take_line_bytes(m, &b, 1, &count, &line_end);
        }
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
