// Placeholder terminal until the port subsystem lands.
#include "comm/terminal.h"

#include "boot/messages.h"

namespace wexla::comm {

int driver_open(Machine& m) {
    err_printf(m, "ZEP not installed\n");
    return -1;
}
void driver_close(Machine&) {}
int terminal_step(Machine&) { return 1; }
int receive_step(Machine&) { return -1; }
void terminal_loop(Machine&) {}
void close_log(Machine&) {}
void reopen_log(Machine&) {}

}  // namespace wexla::comm
