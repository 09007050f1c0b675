// The terminal loop: keys go to the port, comkey opens the command line, received text is
// shown and logged.
#include "boot/terminal_loop.h"

#include <algorithm>
#include <span>
#include <string>

#include "comm/share.h"
#include "comm/terminal.h"
#include "comm/transfer.h"
#include "console/line_editor.h"
#include "dict/interpreter.h"
#include "vm/activity.h"
#include "vm/layout.h"
#include "vm/messages.h"

namespace wexla::boot {
namespace {

using namespace layout;

// Received bytes after which a busy loop looks at the keyboard.
constexpr long kKeyLook = 64 * 1024;

void backspace(Machine& m) {
    m.out->put('\b');
    m.out->flush();
}

// The command line after comkey: read a line and interpret it, or react to the stop key
// typed on the empty line. Returns 1 when the line ended with bye.
int command_line(Machine& m) {
    comm::CommState& s = comm::comm_state(m);
    Cell comkey = m.var(kVarComkey);
    con_printf(m, "%s", m.ds.c_string(kPrompt).c_str());
    s.stop_keys[0] = static_cast<char>(comkey & 0xFF);  // a low byte of 0 empties the list
    int mode = m.ds.cell(m.ctx.editmode_cell);
    int rc = console::read_line(m, kCommandLine, 256, s.stop_keys, 1, mode);
    if (rc == 0) {
        // The external editor on a terminal has left the line end of its own.
        bool shown = mode != 0 && m.console && m.console->is_terminal();
        if (!shown) con_printf(m, "\n");
        // The interpreter reads a copy: words on the line may reuse the command-line buffer.
        std::string line = m.ds.c_string(kCommandLine);
        return vm::count_failure(m, dict::interpret_string(m, line.c_str())) == kRcBye ? 1 : 0;
    }
    if (rc == comkey) {
        backspace(m);
        comm::send_key(m, static_cast<uint8_t>(comkey));  // comkey twice sends it once
    } else if (rc == 3) {
        backspace(m);
        comm::send_break(m);
    } else if (rc == 13) {
        backspace(m);
        comm::status_line(m);
    } else if (rc == 8) {
        backspace(m);
    }
    return 0;
}

// One keyboard poll; *had_key tells whether a key was taken.
int keyboard_step(Machine& m, bool* had_key) {
    m.ctx.file = nullptr;
    int k = m.console ? m.console->poll_key() : -1;
    *had_key = k >= 0;
    // No key, or the 0 that leads an extended key (its second byte comes as a key of its own).
    if (k <= 0) return 0;
    if (k != m.var(kVarComkey)) {
        comm::send_key(m, static_cast<uint8_t>(k));
        return 0;
    }
    return command_line(m);
}

// The keys waiting now, each as a terminal step would take it. Returns 1 when a command line
// ended with bye.
int take_keys(Machine& m) {
    comm::share_keys(m);  // what the share's clients typed goes as the keyboard's keys do
    while (m.console && m.console->key_waiting()) {
        bool had_key;
        if (keyboard_step(m, &had_key) == 1) return 1;
        if (!had_key) break;
    }
    return 0;
}

// What the port has now, through the pump. Returns how many bytes were taken; 0 when nothing
// was waiting (then the pending text has gone out).
size_t receive_run(Machine& m, comm::ZmodemStart& zmodem_start) {
    // With zauto on, a run is taken up to the byte that completes a ZMODEM start; rz gets
    // what follows it.
    auto start = [&](std::span<const uint8_t> run) -> long {
        for (size_t i = 0; i < run.size(); ++i)
            if (zmodem_start.feed(run[i])) return static_cast<long>(i + 1);
        return -1;
    };
    comm::StopAt stop;
    if (m.var(kZauto) == 1) stop = start;
    comm::PumpResult got = comm::pump(m, comm::kPumpBurst, stop);
    if (got.stopped) comm::zauto_receive(m);
    return got.taken;
}

// Once the keys have ended (a pipe or a file), the far end may still be answering the last of
// them: the loop goes on showing and logging what comes until the far end has been quiet for
// linger milliseconds, with the send queue out, or has gone. The quiet counts from the later of
// the last received byte and the last byte that left the queue; kLingerMostMs bounds the
// whole, so that a far end that never stops talking does not hold the end for ever.
constexpr int64_t kLingerMostMs = 10000;

struct Linger {
    bool started = false;
    int64_t since = 0, quiet_since = 0;
    size_t queued = 0;
};

// The deadline of the next look, or -1 when the loop is to end now.
int64_t linger_deadline(Machine& m, Linger& l, bool received) {
    int64_t ms = m.var(kLinger);
    if (ms <= 0 || !m.driver || !m.clock) return -1;
    PortStatus st = m.driver->status();
    if (st.gone) return -1;
    int64_t now = m.clock->monotonic_ms();
    size_t queued = st.queued;
    if (!l.started) {
        l = {true, now, now, queued};
    } else if (received || queued != l.queued) {
        l.quiet_since = now;
        l.queued = queued;
    }
    if (now - l.since >= kLingerMostMs) return -1;
    int64_t end = std::min(l.quiet_since + ms, l.since + kLingerMostMs);
    return now >= end ? -1 : end;
}

}  // namespace

int terminal_step(Machine& m) {
    bool had_key;
    return keyboard_step(m, &had_key);
}

void terminal_loop(Machine& m) {
    // The keyboard is looked at when the waiter may have found a key: at the start, after
    // each wait, and, while the port keeps the loop busy, after a look that does not sleep
    // every kKeyLook received bytes. So a key costs no system call per received byte.
    bool look = true;
    size_t since_look = 0;
    comm::ZmodemStart zmodem_start;
    Linger linger;
    bool received = false;  // since the last idle look
    for (;;) {
        m.check_interrupt();
        if (look && take_keys(m) == 1) return;
        look = false;
        size_t got = receive_run(m, zmodem_start);
        if (got > 0) {
            received = true;
            since_look += got;
            if (since_look >= kKeyLook) {
                since_look = 0;
                comm::idle_wait(m, m.clock ? m.clock->monotonic_ms() : 0, true);
                look = true;
            }
            continue;
        }
        // Idle. A keyboard that has ended ends the loop as bye would, once the far end is quiet.
        if (!m.console || m.console->ended()) {
            int64_t deadline = linger_deadline(m, linger, received);
            received = false;
            if (deadline < 0) return;
            comm::idle_wait(m, deadline, false);
            continue;
        }
        received = false;
        comm::idle_wait(m, comm::kNoDeadline, true, true);
        look = true;
        since_look = 0;
    }
}

}  // namespace wexla::boot
