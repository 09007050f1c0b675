// Placeholder instructions until this subsystem lands.
#include "vm/ops_stub.h"

namespace wexla::vm {

WX_NOT_YET(op_compile, "compile")
WX_NOT_YET(op_setmode1, "setmode1")

}  // namespace wexla::vm
