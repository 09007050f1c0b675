// The driver's life (open, close, the interrupt end) and the port variables.
#include "comm/driver.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>

#include "comm/session_record.h"
#include "comm/share.h"
#include "comm/terminal.h"
#include "text/escape.h"
#include "vm/activity.h"
#include "vm/layout.h"
#include "vm/messages.h"

namespace wexla::comm {
namespace {

using namespace layout;

uint16_t uvar(const Machine& m, Addr cell) { return m.ds.ucell(cell); }
void set_var(Machine& m, Addr cell, int v) { m.ds.set_cell(cell, v); }

// The two areas lent to the driver, in the order the driver expects them.
BufferBlock our_buffers() {
    BufferBlock b;
    b.area[0] = {2048, kDriverArea2k, 0};
    b.area[1] = {4096, kDriverArea4k, 0};
    return b;
}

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
    uint64_t dropped = d->send_queued() + (d->send_dropped() - counted_from);
    if (dropped == 0) return;
    s.drop_said = true;
    err_printf(m, "%llu queued bytes dropped: %s\n", static_cast<unsigned long long>(dropped),
               why.c_str());
}

// Each step of an end asked for from outside, in order, before the program ends of the
// signal: another step that must happen then goes into this list.
void say_queue_lost(Machine& m, int sig) {
    say_dropped(m, m.driver ? m.driver->send_dropped() : 0, ended_by(sig));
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
    m.driver->buffer_config(0, comm::comm_state(m).saved);
    BufferBlock ours = our_buffers();
    m.driver->buffer_config(1, ours);
    port_get(m);
    set_var(m, kVarBaud, 9600);
    set_var(m, kVarCbaud, 0);
    set_var(m, kVarCharlen, 8);
    set_var(m, kVarStopbit, 1);
    set_var(m, kVarParity, 0);
    set_var(m, kVarFlow, 2);
    port_set(m);
    Machine* mp = &m;
    m.driver->set_fault_hook([mp] { count_script_failure(*mp); });
    comm::comm_state(m).driver_open = true;
    comm::comm_state(m).drop_said = false;
    comm::comm_state(m).pacing[0] = comm::comm_state(m).pacing[1] = 0;
    comm::comm_state(m).display.start_ms = m.clock ? m.clock->monotonic_ms() : 0;
    m.on_interrupt = interrupt_abort;
    return 0;
}

bool drain_send_queue(Machine& m, int64_t stall_ms) {
    Driver* d = m.driver;
    if (!d || d->send_queued() == 0) return false;
    const uint64_t dropped_before = d->send_dropped();
    auto now = [&m]() -> int64_t { return m.clock ? m.clock->monotonic_ms() : 0; };
    size_t left = d->send_queued();
    int64_t last_progress = now();
    std::string why;
    bool stopped = false;
    for (;;) {
        size_t q = d->send_queued();
        if (q < left) last_progress = now();
        left = q;
        if (left == 0 || d->send_stopped()) break;
        // Received bytes are of no use any more; left waiting, they would keep the wait from
        // sleeping.
        const uint8_t* data = nullptr;
        int n = d->recv_peek(&data);
        if (n > 0) {
            d->recv_consume(n);
        } else if (n < 0) {
            for (int i = 0; i < 4096 && d->recv_byte() >= 0; ++i) {
            }
        }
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
    m.driver->closing();
    if (comm::comm_state(m).driver_open) m.driver->buffer_config(1, comm::comm_state(m).saved);
    comm::comm_state(m).driver_open = false;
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
    flush_output(m);
    comm::comm_state(m).log.close();  // what it gathered goes to the file before the end
    driver_close(m);
    // The terminal's settings come back through the console's exit hook.
    std::exit(3);
}

void port_set(Machine& m) {
    if (!m.driver) return;
    LineBlock block;
    block.cell[0] = uvar(m, kVarBaud);
    block.cell[1] = uvar(m, kVarCharlen);
    block.cell[2] = uvar(m, kVarStopbit);
    block.cell[3] = uvar(m, kVarParity);
    block.cell[4] = uvar(m, kVarFlow);
    block.cell[5] = 0;
    m.driver->line_params(1, block);

    uint16_t bits = 0;
    if (m.var(kVarDtr) != 0) bits |= kDtrBit;
    if (m.var(kVarRts) != 0) bits |= kRtsBit;
    m.driver->modem_lines(1, bits);

    // The rate rule: cbaud holds rates beyond 16 bits, in hundreds; it wins when it asks
    // for more than baud does.
    int32_t rate = static_cast<int32_t>(m.var(kVarCbaud)) * 100;
    if (rate < 0) {
        set_var(m, kVarCbaud, 0);
    } else if (rate > static_cast<int32_t>(uvar(m, kVarBaud))) {
        set_var(m, kVarBaud, 0);
        m.driver->bit_rate(1, static_cast<uint32_t>(rate));
    } else {
        set_var(m, kVarCbaud, 0);
    }
}

void port_get(Machine& m) {
    if (!m.driver) return;
    LineBlock block;
    m.driver->line_params(0, block);
    set_var(m, kVarBaud, block.cell[0]);
    set_var(m, kVarCharlen, block.cell[1]);
    set_var(m, kVarStopbit, block.cell[2]);
    set_var(m, kVarParity, block.cell[3]);
    set_var(m, kVarFlow, block.cell[4]);

    uint16_t bits = m.driver->modem_lines(0, 0);
    set_var(m, kVarDtr, (bits & kDtrBit) ? 1 : 0);
    set_var(m, kVarRts, (bits & kRtsBit) ? 1 : 0);

    if (m.var(kVarBaud) == 0) {
        int32_t rate = static_cast<int32_t>(m.driver->bit_rate(0, 0));
        set_var(m, kVarCbaud, rate / 100);  // the low 16 bits
    } else {
        set_var(m, kVarCbaud, 0);
    }
}

}  // namespace wexla::comm
