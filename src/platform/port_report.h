// How a port backend tells the user about events it notices on its own (far end gone, back).
#pragma once

#include <functional>
#include <string>

namespace wexla::platform {

/// Receives one message line, without the program-name prefix and without the line end.
using PortReporter = std::function<void(const std::string& line)>;

}  // namespace wexla::platform
