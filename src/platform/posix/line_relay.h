// The relay between a child program and a port driver that lends no descriptor (tcp:,
// telnet:, or a line with bytes the child must see first).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "platform/driver.h"
#include "platform/process.h"

namespace wexla::posix {

/// Milliseconds the driver's queue may take to go out before the line is handed over, and
/// again after the child has ended.
constexpr int kLendDrainMs = 5000;

/// Moves bytes between sock (the relay's end of the child's standard input and output) and
/// the driver until the child pid ends: run.first, then what the driver receives, to the
/// child; what the child writes to the driver, read only while the driver's queue is empty so
/// the queue never grows past one chunk. Received bytes are taken from the driver only as the
/// child's socket accepts them, so what the child never read stays with the driver. After
/// the end, what the child wrote last is sent and the queue drained (bounded). With sock -1
/// the child has the line itself and nothing is moved.
///
/// The child's process group is ended (with SIGKILL kChildGraceMs after the signal that asked
/// it, when it is still there): after the interrupt key (SIGINT, SIGTERM a second later or at
/// the second key); after the quit key (SIGTERM; *quit is set); when this program is being
/// ended from outside; when the far end has gone (its input ends, SIGTERM soon after); when a
/// trial (run.begun) fails. Returns the child's wait status.
int relay_line(pid_t pid, int sock, Driver& driver, LineRun& run, bool* quit);
}  // namespace wexla::posix
