// include: interprets a file found by the machine's file search; a failure is counted and,
// with where?, placed.
#include <string>

#include "dict/interpreter.h"
#include "dict/text_file.h"
#include "text/escape.h"
#include "vm/activity.h"
#include "vm/messages.h"
#include "vm/ops.h"

namespace wexla::vm {

int op_include(Machine& m, Addr&) {
    char name[dict::kLongCapacity];
    if (dict::read_token(m, name, dict::kLongCapacity) < 0) {
        con_printf(m, "include: missing filename\n");
        return count_failure(m, kRcFail);
    }
    std::string path = name;
    if (m.find_file && !m.find_file(m, name, &path)) {
        con_printf(m, "include: %s: no such file\n", text::shown(name).c_str());
        return count_failure(m, kRcFail);
    }
    TextFile* saved = m.ctx.file;
    int rc;
    {
        TextFile file(m.files, path);  // closed when this block ends, on every path
        if (!file.is_open()) {
            con_printf(m, "include: %s: can't open\n", text::shown(path).c_str());
            rc = kRcFail;
        } else {
            m.ctx.file = &file;
            rc = dict::interpret(m);
            if (rc < 0) {
                dict::report_where(m, path, file);
                con_printf(m, "include: %s: something wrong\n", text::shown(path).c_str());
            }
        }
    }
    m.ctx.file = saved;
    return count_failure(m, rc);
}

}  // namespace wexla::vm
