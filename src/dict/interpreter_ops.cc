// The two instructions with an interpretation loop of their own: include and forth.
#include <string>

#include "boot/messages.h"
#include "boot/startup_file.h"
#include "console/line_editor.h"
#include "dict/interpreter.h"
#include "dict/text_file.h"
#include "vm/ops.h"

namespace wexla::vm {

int op_include(Machine& m, Addr&) {
    char name[dict::kLongCapacity];
    if (dict::read_token(m, name, dict::kLongCapacity) < 0) {
        con_printf(m, "include: missing filename\n");
        return kRcFail;
    }
    std::string path;
    if (!boot::find_startup_file(m, name, &path)) {
        con_printf(m, "include: %s: no such file\n", name);
        return kRcFail;
    }
    TextFile* saved = m.ctx.file;
    int rc;
    {
        TextFile file(path);  // closed when this block ends, on every path
        if (!file.is_open()) {
            con_printf(m, "include: %s: can't open\n", path.c_str());
            rc = kRcFail;
        } else {
            m.ctx.file = &file;
            rc = dict::interpret(m);
            if (rc < 0) con_printf(m, "include: %s: something wrong\n", path.c_str());
        }
    }
    m.ctx.file = saved;
    return rc;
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
        int rc = dict::interpret(m);
        m.ctx.cursor = saved_cursor;
        if (rc == kRcOk) con_printf(m, " ok\n");
        if (rc == kRcBye || rc == kRcTerm) return leave(rc);
    }
}

}  // namespace wexla::vm
