// The words that share the session.
#include "comm/share.h"
#include "vm/ops.h"
#include "vm/stack.h"

namespace wexla::vm {

int op_share(Machine& m, Addr&) {
    Addr path = static_cast<Addr>(data_pop(m));
    return comm::share_start(m, m.ds.c_string(path)) < 0 ? kRcFail : 0;
}

int op_end_share(Machine& m, Addr&) {
    comm::share_end(m);
    return 0;
}

}  // namespace wexla::vm
