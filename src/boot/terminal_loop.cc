// The terminal loop: keys go to the port, comkey opens the command line, received text is
// shown and logged.
#include "boot/terminal_loop.h"

#include <string>

#include "comm/terminal.h"
#include "console/line_editor.h"
#include "dict/interpreter.h"
#include "vm/activity.h"
#include "vm/layout.h"
#include "vm/messages.h"

namespace wexla::boot {
namespace {

using namespace layout;

void send(Machine& m, uint16_t value) {
    if (m.driver) m.driver->send_byte(value);
}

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
        con_printf(m, "\n");
        // The interpreter reads a copy: words on the line may reuse the command-line buffer.
        std::string line = m.ds.c_string(kCommandLine);
        return vm::count_failure(m, dict::interpret_string(m, line.c_str())) == kRcBye ? 1 : 0;
    }
    if (rc == comkey) {
        backspace(m);
        send(m, static_cast<uint16_t>(comkey));  // comkey twice sends it once
    } else if (rc == 3) {
        backspace(m);
        if (m.driver) m.driver->send_break();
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
        send(m, static_cast<uint16_t>(k));
        return 0;
    }
    return command_line(m);
}

}  // namespace

int terminal_step(Machine& m) {
    bool had_key;
    return keyboard_step(m, &had_key);
}

void terminal_loop(Machine& m) {
    for (;;) {
        m.check_interrupt();
        bool had_key;
        if (keyboard_step(m, &had_key) == 1) return;
        int c = comm::receive_step(m);
        if (had_key || c >= 0) continue;
        // Idle. A keyboard that has ended ends the loop as bye would, once the port is quiet.
        if (!m.console || m.console->ended()) return;
        comm::idle_wait(m, comm::kNoDeadline, true);
    }
}

}  // namespace wexla::boot
