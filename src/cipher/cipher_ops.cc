// Placeholder instructions until this subsystem lands.
#include "vm/ops_stub.h"

namespace wexla::vm {

WX_NOT_YET(op_encrypt, "encrypt")
WX_NOT_YET(op_decrypt, "decrypt")

}  // namespace wexla::vm
