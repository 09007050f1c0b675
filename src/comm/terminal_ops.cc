// The words of the terminal: the capture log, the status line, sending and receiving.
#include <algorithm>
#include <cstring>
#include <span>

#include "comm/receive.h"
#include "comm/send.h"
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
    comm::send_bytes(m, {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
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
    // The pump shows each run to the line as it takes it; the line keeps what it stores.
    auto line = [&](std::span<const uint8_t> run) -> long {
        int took = take_line_bytes(m, run.data(), static_cast<int>(run.size()), &count, &line_end);
        return line_end || count >= 256 ? took : -1;
    };
    // The time-out runs between bytes: it starts again after every run taken.
    int64_t deadline = 0;
    bool restart = true;
    while (count < 256 && !line_end) {
        if (restart && seconds != 0) deadline = m.clock->monotonic_ms() + int64_t{seconds} * 1000;
        comm::PumpResult got = comm::pump(m, comm::kPumpBurst, line);
        restart = got.taken > 0;
        if (restart) {
            m.check_interrupt();
            continue;
        }
        // Without a time-out, a far end gone for good ends the wait as a time-out does: no
        // byte can come any more.
        if ((seconds != 0 && m.clock->monotonic_ms() >= deadline) ||
            (seconds == 0 && m.driver && m.driver->status().gone)) {
            comm::flush_pending(m);
            data_push(m, 0);
            return 0;
        }
        comm::idle_wait(m, seconds != 0 ? deadline : comm::kNoDeadline, false);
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
