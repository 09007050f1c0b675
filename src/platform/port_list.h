// The serial ports present on the machine, as the word ports lists them.
#pragma once

#include <string>
#include <vector>

namespace wexla {

/// One port: its path, and for a name that stands for a device (a link under
/// /dev/serial/by-id) the device it points to; target is empty for the device itself.
struct SerialPortEntry {
    std::string path;
    std::string target;
};

/// Finds the ports present now, in the order they are to be listed.
using PortLister = std::vector<SerialPortEntry> (*)();

}  // namespace wexla
