// The two file-system questions start-up asks: where the program is, and whether a path exists.
#pragma once

#include <string>

namespace wexla::posix {

/// The path of the running executable (from /proc/self/exe), or "" when it cannot be read.
std::string executable_path();

/// True when something exists at path (the access test with F_OK).
bool path_exists(const std::string& path);

}  // namespace wexla::posix
