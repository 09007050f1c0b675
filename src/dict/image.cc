// Placeholder instructions until this subsystem lands.
#include "vm/ops_stub.h"

namespace wexla::vm {

WX_NOT_YET(op_dump, "dump")

}  // namespace wexla::vm
