// The driver's life, the terminal loop and its steps, and the capture log.
#pragma once

#include "vm/machine.h"

namespace wexla::comm {

/// Opens the port driver (through m.open_driver), sets the port defaults and installs the
/// console interrupt handler. Returns 0, or -1 after "ZEP not installed" (prefixed).
int driver_open(Machine& m);
/// Gives the driver its own buffers back and releases it.
void driver_close(Machine& m);

/// One keyboard poll of the terminal loop: 0 go on, 1 end.
int terminal_step(Machine& m);
/// One receive poll: the received byte 0 to 255, or -1 when nothing was waiting.
int receive_step(Machine& m);
/// Runs terminal steps and receive steps until a command line returns bye.
void terminal_loop(Machine& m);

/// Closes the capture log if it is open (shutdown, around system).
void close_log(Machine& m);
/// Opens the file in logname for appending again; empties logname when that fails.
void reopen_log(Machine& m);

}  // namespace wexla::comm
