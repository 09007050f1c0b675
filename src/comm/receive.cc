// The pump, the one reader of the port, with its pending text, the capture log around it,
// the status line and idle waiting.
#include "comm/receive.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "comm/display.h"
#include "comm/driver.h"
#include "comm/pump.h"
#include "comm/share.h"
#include "text/escape.h"
#include "vm/activity.h"
#include "vm/layout.h"
#include "vm/messages.h"

namespace wexla::comm {
namespace {

using namespace layout;

constexpr int kPendingSize = 256;
// While received bytes flow, the screen and the log go to the kernel at least this often.
constexpr int64_t kFlowFlushMs = 100;

// A failed write to the capture log: said once, and the log closed (logname keeps the name,
// so the next system opens it again).
void log_failed(Machine& m) {
    con_printf(m, "\033[33mlogfile write failed\033[m\n");
    vm::count_failure(
        m, kRcFail);  // what came is lost to the log: a failure, though the terminal goes on
    comm::comm_state(m).log.close();
}

}  // namespace

void write_dropped(Machine& m, uint8_t c) {
    if (m.var(kHexview) == 0) return;
    DisplayState& d = display_state(m);
    display_dropped(m, c);
    if (m.var(kVarConsole) != 0 && !d.screen.empty())
        m.out->write(d.screen.data(), d.screen.size());
    share_tap(m, d.screen.data(), d.screen.size());
}

void write_received(Machine& m, const char* text, size_t n) {
    // What the terminal's display settings make of the piece, or the piece itself.
    const char* screen = text;
    const char* log_text = text;
    size_t screen_n = n, log_n = n;
    if (display_active(m)) {
        DisplayState& d = display_state(m);
        display_piece(m, reinterpret_cast<const uint8_t*>(text), static_cast<int>(n));
        screen = d.screen.data();
        screen_n = d.screen.size();
        log_text = d.log.data();
        log_n = d.log.size();
    } else {
        display_state(m).arrivals.clear();
    }
    // Buffered when standard output is no terminal: it goes out before the program blocks.
    if (m.var(kVarConsole) != 0 && screen_n > 0) m.out->write(screen, screen_n);
    share_tap(m, screen, screen_n);
    CaptureLog& log = comm::comm_state(m).log;
    if (log.is_open() && log_n > 0 && log.write(log_text, log_n) != 0) log_failed(m);
}

// The piece is written by its count, so a byte that charmap keeps is never cut off, NUL
// included.
void flush_pending(Machine& m) {
    CommState& s = comm::comm_state(m);
    if (s.pending <= 0) return;
    char piece[kPendingSize];
    int n = s.pending;
    m.ds.load_bytes(kPending, piece, static_cast<size_t>(n));
    m.ds.set_byte(static_cast<Addr>(kPending + n), 0);
    write_received(m, piece, static_cast<size_t>(n));
    s.pending = 0;
}

namespace {

// The capture log and the screen to the kernel; a failed log write is said at once (the
// screen goes after the log, so the message does not wait either).
void flush_shown(Machine& m) {
    if (m.comm) {
        CaptureLog& log = m.comm->log;
        if (log.is_open() && log.held() > 0 && log.flush() != 0) log_failed(m);
    }
    if (m.out) m.out->flush();
}

}  // namespace

void flush_output(Machine& m) {
    if (m.driver) m.driver->flush();
    flush_shown(m);
    if (!m.comm) return;
    // The share is served where the program would block, and the keys its clients typed are
    // taken after that wait: served in between, they would wait for the next wake-up.
    share_serve(m);
    if (m.comm->recorder) m.comm->recorder->write_out();
}

void port_notice(Machine& m, const std::string& line) {
    flush_pending(m);
    flush_output(m);  // the log, too, holds what came before the event
    // Standard output and standard error share the screen; the one written last ends it.
    const Output* last = m.out && m.out->stamp() > m.err->stamp() ? m.out : m.err;
    if (last->last_byte() != '\n') con_printf(m, "\n");
    err_printf(m, "%s\n", text::shown(line).c_str());  // it names what came from outside
}

void receive_given(Machine& m, const uint8_t* data, int n) {
    if (n <= 0) return;
    // The table as it is now, read in place; one that wraps round the end of the data space
    // is copied.
    Addr charmap = m.ds.ucell(kVarCharmap);
    std::span<const uint8_t> table = m.ds.view(charmap, 256);
    uint8_t wrapped[256];
    const uint8_t* keep = table.data();
    if (table.size() < 256) {
        m.ds.load_bytes(charmap, wrapped, 256);
        m.ds.load_bytes(0, wrapped + table.size(), 256 - table.size());
        keep = wrapped;
    }
    // With the usual table, NUL alone dropped, a stretch ends at the next NUL: memchr finds it.
    bool nul_only = keep[0] == 0 && std::memchr(keep + 1, 0, 255) == nullptr;
    CommState& s = comm::comm_state(m);
    int i = 0;
    while (i < n) {
        // A full buffer goes out before the next byte, whether that byte is kept or not.
        if (s.pending >= kPendingSize) flush_pending(m);
        int end = std::min(n, i + (kPendingSize - s.pending));
        int j = i;
        if (nul_only) {
            const void* nul = std::memchr(data + i, 0, static_cast<size_t>(end - i));
            j = nul ? static_cast<int>(static_cast<const uint8_t*>(nul) - data) : end;
        } else {
            while (j < end && keep[data[j]] != 0) ++j;
        }
        if (j > i) note_arrival(m, s.pending);
        m.ds.store_bytes(static_cast<Addr>(kPending + s.pending), data + i,
                         static_cast<size_t>(j - i));
        s.pending += j - i;
        if (j < end) {
            flush_pending(m);  // a byte charmap drops ends the piece
            write_dropped(m, data[j]);
            ++j;
        }
        i = j;
    }
}

namespace {

// Takes the first bytes of what the driver lent, exactly as that many receive polls would
// have taken them one by one.
void take(Machine& m, CommState& s, std::span<const uint8_t> run) {
    receive_given(m, run.data(), static_cast<int>(run.size()));
    m.driver->consume(run.size());
    if (s.recorder) s.recorder->taken(run.size());
}

// Nothing more is waiting: what was received goes out, and the far end's news is heard.
void pump_idle(Machine& m, CommState& s, std::span<const uint8_t> empty) {
    flush_pending(m);
    flush_shown(m);
    if (m.clock) s.flushed_at_ms = m.clock->coarse_ms();
    PortStatus st = m.driver->status();
    // Each fault the far end found in what the script sent counts as a failure of the script.
    for (; s.faults < st.faults; ++s.faults) count_script_failure(m);
    if (s.recorder) s.recorder->seen(empty, st.gone);
}

}  // namespace

PumpResult pump(Machine& m, size_t budget, StopAt stop) {
    PumpResult r;
    CommState& s = comm::comm_state(m);
    if (!m.driver) {
        flush_pending(m);
        return r;
    }
    while (r.taken < budget) {
        std::span<const uint8_t> run = m.driver->peek();
        if (run.empty()) {
            pump_idle(m, s, run);
            return r;
        }
        if (s.recorder) s.recorder->seen(run, false);
        size_t n = std::min(run.size(), budget - r.taken);
        long at = stop ? stop(run.first(n)) : -1;
        if (at >= 0) n = static_cast<size_t>(at);
        take(m, s, run.first(n));
        r.taken += n;
        if (at >= 0) {
            r.stopped = true;
            break;
        }
    }
    // Bytes flow: the screen and the log still go out every so often.
    if (m.clock) {
        int64_t now = m.clock->coarse_ms();
        if (now - s.flushed_at_ms >= kFlowFlushMs) {
            s.flushed_at_ms = now;
            flush_shown(m);
        }
    }
    return r;
}

void status_line(Machine& m) {
    static const char* const kStopNames[] = {"1", "1.5", "2", "none"};
    static const char* const kParityNames[] = {"none", "odd", "even", "none"};
    static const char* const kFlowNames[] = {"none", "soft", "hard", "internal"};
    port_get(m);
    if (m.var(kVarBaud) != 0)
        con_printf(m, "> Baud=%u", static_cast<unsigned>(m.ds.ucell(kVarBaud)));
    else
        con_printf(m, "> Baud=%ld", static_cast<long>(int32_t{m.var(kVarCbaud)} * 100));
    con_printf(m, " Char=%d", m.var(kVarCharlen));
    con_printf(m, " Stop=%s", kStopNames[(m.var(kVarStopbit) - 1) & 3]);
    con_printf(m, " Parity=%s", kParityNames[m.var(kVarParity) & 3]);
    con_printf(m, " Flow=%s\n", kFlowNames[m.var(kVarFlow) & 3]);
    // The line editor takes every editmode other than 0 as its external mode.
    con_printf(m, "> Editmode=%s editor\n",
               m.ds.cell(m.ctx.editmode_cell) == 0 ? "internal" : "external");
    if (comm::comm_state(m).log.is_open())
        con_printf(m, "> Logging(%s)\n", m.ds.c_string(kLogname).c_str());
    if (std::string shared = share_summary(m); !shared.empty())
        con_printf(m, "> Shared(%s)\n", shared.c_str());
}

void idle_wait(Machine& m, int64_t deadline_ms, bool keys, bool share_keys) {
    if (!m.waiter) return;
    int timeout = -1;
    if (deadline_ms != kNoDeadline && m.clock) {
        int64_t left = deadline_ms - m.clock->monotonic_ms();
        timeout = static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
    }
    if (m.driver) {
        Readiness r = m.driver->readiness();
        int t = r.buffered > 0 ? 0 : r.timeout_ms;
        if (t >= 0 && (timeout < 0 || t < timeout)) timeout = t;
    }
    flush_output(m);  // nothing may stay in memory while the program sleeps
    // Serving the share just now may have read what its clients typed.
    if (share_keys && m.share && m.share->keys_waiting()) timeout = 0;
    if (keys)
        m.waiter->wait(timeout);
    else
        m.waiter->wait_port(timeout);
    m.check_interrupt();
}

void close_log(Machine& m) {
    flush_pending(m);  // what was received before the log closes belongs in it
    if (comm::comm_state(m).log.close() != 0) log_failed(m);  // the last write failed
}

void reopen_log(Machine& m) {
    close_log(m);
    if (m.ds.byte(kLogname) == 0) return;
    if (comm::comm_state(m).log.open(m.files, m.ds.c_string(kLogname)) != 0)
        m.ds.set_byte(kLogname, 0);
}

}  // namespace wexla::comm
