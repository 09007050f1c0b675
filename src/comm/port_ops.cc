// Placeholder instructions until this subsystem lands.
#include "vm/ops_stub.h"

namespace wexla::vm {

WX_NOT_YET(op_setport, "setport")
WX_NOT_YET(op_getport, "getport")

}  // namespace wexla::vm
