// Placeholder instructions until this subsystem lands.
#include "vm/ops_stub.h"

namespace wexla::vm {

WX_NOT_YET(op_switch, "switch")
WX_NOT_YET(op_end_wait, "end-wait")
WX_NOT_YET(op_wait, "wait")

}  // namespace wexla::vm
