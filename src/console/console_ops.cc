// The instructions that read a line from the keyboard: inputs, and forth with its prompt.
#include <string>

#include "console/line_editor.h"
#include "dict/interpreter.h"
#include "dict/text_file.h"
#include "vm/activity.h"
#include "vm/layout.h"
#include "vm/messages.h"
#include "vm/ops.h"
#include "vm/stack.h"

namespace wexla::vm {

int op_inputs(Machine& m, Addr&) {
    if (m.console) {
        Cell echo = m.var(layout::kVarEchomode);
        console::read_line(m, layout::kInputsLine, 256, nullptr, echo,
                           m.ds.cell(m.ctx.editmode_cell));
        if (echo == 0) m.lib.note_secret(m.ds.c_string(layout::kInputsLine));  // the password form
    } else
        m.ds.set_byte(layout::kInputsLine, 0);  // no keyboard: an empty line
    data_push(m, static_cast<Cell>(layout::kInputsLine));
    return 0;
}

int op_forth(Machine& m, Addr&) {
    TextFile* saved_file = m.ctx.file;
    // The cursor comes back too: the line it walks lives only as long as this call.
    const char* saved_cursor = m.ctx.cursor;
    auto leave = [&](int rc) {
        m.ctx.file = saved_file;
        m.ctx.cursor = saved_cursor;
        con_printf(m, "\n");
        return rc;
    };
    for (;;) {
        // Once the keyboard has ended no line will come any more: leave as if bye was typed,
        // so that a run from a file or a pipe never spins here.
        if (!m.console || m.console->ended()) return leave(kRcBye);
        con_printf(m, "# ");
        console::read_line(m, dict::kForthLine, 256, nullptr, 1, m.ds.cell(m.ctx.editmode_cell));
        std::string line = m.ds.c_string(dict::kForthLine);
        if (line.empty() && m.console->ended()) return leave(kRcBye);
        m.ctx.file = nullptr;
        m.ctx.cursor = line.c_str();
        con_printf(m, " ");
        int rc = count_failure(m, dict::interpret(m));
        m.ctx.cursor = saved_cursor;
        if (rc == kRcOk) con_printf(m, " ok\n");
        if (rc == kRcBye || rc == kRcTerm) return leave(rc);
    }
}

}  // namespace wexla::vm
