// Choosing and opening the port backend that WEXLA_PORT names.
#pragma once

#include <memory>
#include <string>

#include "platform/driver.h"
#include "platform/port_report.h"

namespace wexla::posix {

/// Opens the port that value names: a device path (serial device through termios), or a
/// device name without "/" (ttyUSB0 for /dev/ttyUSB0),
/// "exec:COMMAND" (COMMAND under /bin/sh -c on a new pty), "tcp:HOST:PORT" (raw TCP),
/// "telnet:HOST:PORT" or "replay:FILE" (the far end of a recorded session). An empty value: nullptr
/// with *error empty (no port configured). A value that cannot be opened: nullptr with *error one
/// line "<value>: <reason>". The port tells later events (far end gone) through report. An exec:
/// command's pty has rows and cols.
std::unique_ptr<Driver> open_port(const std::string& value, std::string* error,
                                  platform::PortReporter report, int rows = 24, int cols = 80);

/// open_port with the value of the environment variable WEXLA_PORT (unset counts as empty)
/// and the window size of the console on standard input; a DriverFactory.
std::unique_ptr<Driver> open_port_from_env(std::string* error, platform::PortReporter report);

}  // namespace wexla::posix
