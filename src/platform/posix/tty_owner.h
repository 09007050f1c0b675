// Which terminals belong to a session: the kernel names each process's controlling terminal.
#pragma once

#include <sys/types.h>

namespace wexla::posix {

/// True when some process has the terminal with device number dev as its controlling
/// terminal (the tty_nr of /proc/PID/stat), that is, it is some session's terminal.
bool is_controlling_terminal(dev_t dev);

}  // namespace wexla::posix
