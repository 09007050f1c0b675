// The activities of a run that end in a failure, counted where scripts can read them.
#pragma once

#include "vm/layout.h"
#include "vm/machine.h"

namespace wexla::vm {

/// Counts a failed activity in the failures cell when rc is -1, and gives rc back. The
/// activities: the interpretation of a def-file, of the exec words, of a command line (also
/// at a forth prompt), the runs of init and deinit, and every include. The count stops at
/// 32767, so that many failures never read as none.
inline int count_failure(Machine& m, int rc) {
    if (rc == kRcFail) {
        Cell n = m.ds.cell(layout::kFailures);
        if (n < 0x7FFF) m.ds.set_cell(layout::kFailures, n + 1);
    }
    return rc;
}

}  // namespace wexla::vm
