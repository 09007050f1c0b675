// The word system: runs a command line through xsystem with the capture log closed around it
// (here, beside the log, so that xsystem knows nothing of the terminal).
#include "comm/terminal.h"
#include "vm/layout.h"
#include "vm/ops.h"
#include "vm/stack.h"
#include "xsystem/run.h"

namespace wexla::vm {

int op_system(Machine& m, Addr&) {
    Addr line = static_cast<Addr>(data_pop(m));
    if (vm_error(m)) return 0;  // no address: nothing runs, and the checkpoint reports it
    // The log is closed while the command runs, so that a child may write to the same file.
    comm::close_log(m);
    // What scripts wrote to their open files must be in the files before a child reads them.
    flush_script_files(m.lib);
    std::string text = m.ds.c_string(line);
    int result = xsystem::run_pipeline(m, text.c_str());
    data_push(m, static_cast<Cell>(result));
    if (m.ds.byte(layout::kLogname) != 0) comm::reopen_log(m);
    return 0;
}

}  // namespace wexla::vm
