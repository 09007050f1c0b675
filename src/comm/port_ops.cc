// The words that move the port variables to and from the driver, and the far end's status.
#include "comm/driver.h"
#include "comm/terminal.h"
#include "vm/ops.h"

namespace wexla::vm {

int op_setport(Machine& m, Addr&) {
    comm::port_set(m);
    return 0;
}

int op_getport(Machine& m, Addr&) {
    comm::port_get(m);
    return 0;
}

int op_send_break(Machine& m, Addr&) {
    comm::send_break(m);
    return 0;
}

int op_peerstatus(Machine& m, Addr&) {
    m.set_a(m.driver ? m.driver->status(true).peer : -1);
    return 0;
}

}  // namespace wexla::vm
