// Placeholder instructions until this subsystem lands.
#include "vm/ops_stub.h"

namespace wexla::vm {

WX_NOT_YET(op_log, "log")
WX_NOT_YET(op_end_log, "end-log")
WX_NOT_YET(op_status, "status")
WX_NOT_YET(op_send, "send")
WX_NOT_YET(op_csend, "csend")
WX_NOT_YET(op_receive, "receive")
WX_NOT_YET(op_creceive, "creceive")

}  // namespace wexla::vm
