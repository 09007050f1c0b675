// The serial ports present on Linux: the names under /dev/serial/by-id and the devices.
#pragma once

#include <string>
#include <vector>

#include "platform/port_list.h"

namespace wexla::posix {

/// The ports under dev (normally "/dev"): first each link in serial/by-id, in name order,
/// with the device it points to; then the USB serial adapters (ttyUSB*) and the modem-class
/// devices (ttyACM*) that are there, and the built-in UARTs (ttyS*) that open and report a
/// UART, each kind in number order. The adapters are not opened: opening one raises DTR,
/// which resets many boards; their device files exist only while they are plugged in.
std::vector<SerialPortEntry> list_serial_ports(const std::string& dev);

/// list_serial_ports("/dev"); a PortLister.
std::vector<SerialPortEntry> list_serial_ports_of_system();

}  // namespace wexla::posix
