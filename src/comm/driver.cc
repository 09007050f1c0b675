// The driver's life (open, close, the interrupt end) and the port variables.
#include "comm/driver.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

#include "comm/pump.h"
#include "comm/receive.h"
#include "comm/session_record.h"
#include "comm/share.h"
#include "text/escape.h"
#include "vm/activity.h"
#include "vm/layout.h"
#include "vm/messages.h"

namespace wexla::comm {
namespace {

using namespace layout;

uint16_t uvar(const Machine& m, Addr cell) { return m.ds.ucell(cell); }
void set_var(Machine& m, Addr cell, int v) { m.ds.set_cell(cell, v); }

// How the end asked for from outside is named in messages.
std::string ended_by(int sig) {
    static const struct {
        int sig;
        const char* name;
    } kNames[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGUSR1, "SIGUSR1"},
                  {SIGUSR2, "SIGUSR2"}, {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}};
    for (const auto& n : kNames)
        if (n.sig == sig) return std::string("ended by ") + n.name;
    return "ended by signal " + std::to_string(sig);
}

// Says what of the send queue is lost, once: the bytes still queued and those thrown away
// since counted_from (the driver's count of dropped bytes when the sending began).
void say_dropped(Machine& m, uint64_t counted_from, const std::string& why) {
    Driver* d = m.driver;
    CommState& s = comm::comm_state(m);
    if (!d || s.drop_said) return;
    PortStatus st = d->status(true);
    uint64_t dropped = st.queued + (st.dropped - counted_from);
    if (dropped == 0) return;
    s.drop_said = true;
    err_printf(m, "%llu queued bytes dropped: %s\n", static_cast<unsigned long long>(dropped),
               why.c_str());
}

// Each step of an end asked for from outside, in order, before the program ends of the
// signal: another step that must happen then goes into this list.
void say_queue_lost(Machine& m, int sig) {
    say_dropped(m, m.driver ? m.driver->status().dropped : 0, ended_by(sig));
}
void write_out_screen_and_log(Machine& m, int) {
    flush_output(m);
    comm::comm_state(m).log.close();
}
void leave_no_socket_file(Machine& m, int) { share_end(m, 0); }
// The recording is put in place as bye puts it.
void put_recording_in_place(Machine& m, int) { end_recording(m); }
constexpr void (*kEndFromOutside[])(Machine&, int) = {
    put_recording_in_place, say_queue_lost, write_out_screen_and_log, leave_no_socket_file};

}  // namespace

int driver_open(Machine& m) {
    if (!m.driver && m.open_driver) {
        std::string error;
        // Events the port notices later come after the text received before them.
        m.driver_owner =
            m.open_driver(&error, [&m](const std::string& line) { port_notice(m, line); });
        m.driver = m.driver_owner.get();
        // The value and what the port said of it come from outside: shown escaped.
        if (!m.driver && !error.empty()) err_printf(m, "%s\n", text::shown(error).c_str());
    }
    if (!m.driver) {
        err_printf(m, "ZEP not installed\n");
        return -1;
    }
    port_get(m);
    set_var(m, kVarBaud, 9600);
    set_var(m, kVarCbaud, 0);
    set_var(m, kVarCharlen, 8);
    set_var(m, kVarStopbit, 1);
    set_var(m, kVarParity, 0);
    set_var(m, kVarFlow, 2);
    port_set(m);
    comm::comm_state(m).faults = m.driver->status().faults;
    comm::comm_state(m).driver_open = true;
    comm::comm_state(m).drop_said = false;
    comm::comm_state(m).pacing[0] = comm::comm_state(m).pacing[1] = 0;
    comm::comm_state(m).display.start_ms = m.clock ? m.clock->monotonic_ms() : 0;
    m.on_interrupt = interrupt_abort;
    return 0;
}

bool drain_send_queue(Machine& m, int64_t stall_ms) {
    Driver* d = m.driver;
    if (!d) return false;
    PortStatus st = d->status(true);
    if (st.queued == 0) return false;
    const uint64_t dropped_before = st.dropped;
    auto now = [&m]() -> int64_t { return m.clock ? m.clock->monotonic_ms() : 0; };
    size_t left = st.queued;
    int64_t last_progress = now();
    std::string why;
    bool stopped = false;
    for (;;) {
        st = d->status(true);
        if (st.queued < left) last_progress = now();
        left = st.queued;
        if (left == 0 || st.send_stopped) break;
        // What arrives meanwhile is shown and logged; left waiting, it would also keep the
        // wait from sleeping.
        pump(m, kPumpBurst);
        bool ctrl_c = false;
        for (int k; m.console && (k = m.console->poll_key()) >= 0;)
            if (k == 3) ctrl_c = true;
        if (m.interrupt && *m.interrupt > kTerminateRecord) {
            // Ended from outside: the count is said, then the program ends of the signal.
            say_dropped(m, dropped_before, ended_by(*m.interrupt - kTerminateRecord));
            m.check_interrupt();
        }
        if (ctrl_c || (m.interrupt && *m.interrupt)) {
            why = "stopped";
            stopped = true;
            break;
        }
        int64_t idle = now() - last_progress;
        if (idle >= stall_ms || !m.waiter || !m.clock) {
            why = "nothing went out for " + std::to_string(stall_ms / 1000) + " s";
            break;
        }
        // Bytes may also leave without the descriptor telling (a command reading its pty):
        // look again at least every 100 ms.
        m.waiter->wait(static_cast<int>(std::min<int64_t>(stall_ms - idle, 100)));
    }
    if (why.empty()) why = "the far end is gone";
    say_dropped(m, dropped_before, why);
    return stopped;
}

bool driver_close(Machine& m) {
    end_recording(m);  // the end of the program ends the recording
    share_end(m);      // and the sharing: its clients get the rest, its socket file goes
    if (!m.driver) return false;
    if (m.out) m.out->flush();  // what the script wrote shows before the wait
    bool stopped = drain_send_queue(m);
    m.driver->on_ready(Readiness::kClosing);
    CommState& s = comm::comm_state(m);
    for (uint32_t f = m.driver->status().faults; s.faults < f; ++s.faults) count_script_failure(m);
    s.driver_open = false;
    m.driver = nullptr;
    m.driver_owner.reset();
    return stopped;
}

void count_script_failure(Machine& m) { vm::count_failure(m, kRcFail); }

void interrupt_abort(Machine& m) {
    int record = m.interrupt ? *m.interrupt : 0;
    if (record > kTerminateRecord) {
        // Ended from outside: the steps of that end, then the program ends of the same signal
        // (its handler now takes the default way).
        int sig = record - kTerminateRecord;
        for (auto step : kEndFromOutside) step(m, sig);
        std::raise(sig);
        // A signal the handler set aside for the end (SIGPIPE, which the last writes may meet
        // again): the same status, the terminal put back on the way out.
        std::exit(128 + sig);
    }
    err_printf(m, "^C abort...\n");
    flush_output(m);  // what the log gathered goes to the file before the end
    driver_close(m);  // what arrives meanwhile is still shown and logged
    close_log(m);
    // The terminal's settings come back through the console's exit hook.
    std::exit(3);
}

void port_set(Machine& m) {
    if (!m.driver) return;
    LineSettings line;
    line.rate = uvar(m, kVarBaud);  // 0 leaves the rate as it is
    line.data_bits = uvar(m, kVarCharlen);
    line.stop_code = uvar(m, kVarStopbit);
    line.parity = uvar(m, kVarParity);
    line.flow = uvar(m, kVarFlow);
    line.dtr = m.var(kVarDtr) != 0;
    line.rts = m.var(kVarRts) != 0;
    CommState& s = comm::comm_state(m);
    line.char_ms = s.pacing[0];
    line.line_ms = s.pacing[1];

    // The rate rule: cbaud holds rates beyond 16 bits, in hundreds; it wins when it asks
    // for more than baud does.
    int32_t rate = static_cast<int32_t>(m.var(kVarCbaud)) * 100;
    if (rate < 0) {
        set_var(m, kVarCbaud, 0);
    } else if (rate > static_cast<int32_t>(uvar(m, kVarBaud))) {
        set_var(m, kVarBaud, 0);
        line.rate = static_cast<uint32_t>(rate);
    } else {
        set_var(m, kVarCbaud, 0);
    }
    m.driver->apply(line);
}

void port_get(Machine& m) {
    if (!m.driver) return;
    LineSettings line = m.driver->settings();
    // A rate beyond 16 bits reads as baud 0, with cbaud the rate in hundreds (its low 16 bits).
    set_var(m, kVarBaud, line.rate <= 0xFFFF ? static_cast<int>(line.rate) : 0);
    set_var(m, kVarCharlen, line.data_bits);
    set_var(m, kVarStopbit, line.stop_code);
    set_var(m, kVarParity, line.parity);
    set_var(m, kVarFlow, line.flow);
    set_var(m, kVarDtr, line.dtr ? 1 : 0);
    set_var(m, kVarRts, line.rts ? 1 : 0);
    if (m.var(kVarBaud) == 0)
        set_var(m, kVarCbaud, static_cast<int32_t>(line.rate) / 100);
    else
        set_var(m, kVarCbaud, 0);
}

}  // namespace wexla::comm
