// The running executable's path and the existence test, on Linux.
#include "platform/posix/posix_files.h"

#include <limits.h>
#include <unistd.h>

#include <vector>

namespace wexla::posix {

std::string executable_path() {
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

bool path_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace wexla::posix
