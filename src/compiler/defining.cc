// Placeholder instructions until this subsystem lands.
#include "vm/ops_stub.h"

namespace wexla::vm {

WX_NOT_YET(op_entry, "entry")
WX_NOT_YET(op_forget, "forget")
WX_NOT_YET(op_code, "code")
WX_NOT_YET(op_builds, "builds")
WX_NOT_YET(op_comment, "comment")
WX_NOT_YET(op_argv, "argv")
WX_NOT_YET(op_char, "char")
WX_NOT_YET(op_strdup, "strdup")
WX_NOT_YET(op_prints, "prints")
WX_NOT_YET(op_inputs, "inputs")

}  // namespace wexla::vm
