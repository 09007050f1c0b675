// The driver's settings side: the port variables to and from the driver, the interrupt end.
#pragma once

#include "vm/machine.h"

namespace wexla::comm {

/// Writes the port variables to the driver (line block, modem lines, then the rate rule:
/// a cbaud above baud wins and goes out through bit_rate). Does nothing without a driver.
void port_set(Machine& m);
/// Reads the port variables from the driver. Does nothing without a driver.
void port_get(Machine& m);

/// The far end found a fault in what the script sent (a replay that expected other bytes):
/// counts it in the failures cell, as a failed activity.
void count_script_failure(Machine& m);

/// The console interrupt handler: "^C abort..." (prefixed), driver_close, exit code 3.
[[noreturn]] void interrupt_abort(Machine& m);

}  // namespace wexla::comm
