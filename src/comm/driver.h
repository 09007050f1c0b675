// The driver's life: open, the close with its drain, the port variables to and from the
// driver, the interrupt end.
#pragma once

#include <cstdint>

#include "vm/machine.h"

namespace wexla::comm {

/// Opens the port driver (through m.open_driver, unless a driver is already in m.driver),
/// sets the port defaults and installs the console interrupt handler. Returns 0, or -1 after "ZEP
/// not installed" (prefixed).
int driver_open(Machine& m);
/// How long the close goes on waiting for queued bytes to go out while none does.
constexpr int64_t kDrainStallMs = 10000;
/// Sends what is still queued (drain_send_queue) and releases the driver. True when the user
/// stopped the sending (then the exit code is 3).
bool driver_close(Machine& m);
/// Waits until every byte queued for sending has gone out, the far end has gone, the user
/// stops it (the quit key or SIGINT, or Ctrl+C typed), or stall_ms pass without a byte going
/// out. Bytes received meanwhile are shown and logged. Bytes left behind are said:
/// "<n> queued bytes dropped: <why>" (prefixed). True when the user stopped it.
bool drain_send_queue(Machine& m, int64_t stall_ms = kDrainStallMs);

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
