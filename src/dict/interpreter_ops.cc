// Placeholder instructions until this subsystem lands.
#include "vm/ops_stub.h"

namespace wexla::vm {

WX_NOT_YET(op_forth, "forth")
WX_NOT_YET(op_include, "include")

}  // namespace wexla::vm
