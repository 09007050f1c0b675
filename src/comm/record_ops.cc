// The words that record the session.
#include "comm/session_record.h"
#include "vm/ops.h"
#include "vm/stack.h"

namespace wexla::vm {

int op_record(Machine& m, Addr&) {
    Addr name = static_cast<Addr>(data_pop(m));
    comm::start_recording(m, m.ds.c_string(name));
    return 0;
}

int op_end_record(Machine& m, Addr&) {
    comm::end_recording(m);
    return 0;
}

}  // namespace wexla::vm
