// The terminal loop: keys go to the port, comkey opens the command line, received text is
// shown and logged.
#pragma once

#include "vm/machine.h"

namespace wexla::boot {

/// One keyboard poll of the terminal loop: 0 go on, 1 end.
int terminal_step(Machine& m);
/// Runs terminal steps and receive steps until a command line returns bye or the keyboard
/// has ended; blocks in the waiter while neither the keyboard nor the port has anything.
void terminal_loop(Machine& m);

}  // namespace wexla::boot
