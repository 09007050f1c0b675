// Placeholder instructions until this subsystem lands.
#include "vm/ops_stub.h"

namespace wexla::vm {

WX_NOT_YET(op_dump, "dump")

}  // namespace wexla::vm

#include "dict/image.h"

namespace wexla::dict {

int dump_image(Machine& m) {
    con_printf(m, "dump: not available in this build\n");
    return -1;
}

int load_image(Machine& m, const char* path) {
    err_printf(m, "%s: can't open\n", path);
    return -1;
}

}  // namespace wexla::dict
