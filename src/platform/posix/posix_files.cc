// Files and the environment on Linux, and the running executable's path.
#include "platform/posix/posix_files.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace wexla::posix {

std::string executable_path() {
    std::vector<char> buf(PATH_MAX + 1);
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<size_t>(n)) : std::string();
}

bool path_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::FILE* PosixFiles::open(const std::string& path, const char* mode) {
    std::FILE* f = std::fopen(path.c_str(), mode);
    struct stat st;
    if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

std::optional<std::string> PosixFiles::env(const std::string& name) {
    // The name is matched exactly, so "A=B" or "" never finds the part of another entry.
    if (name.empty()) return std::nullopt;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (!eq) continue;
        if (static_cast<size_t>(eq - *e) == name.size() &&
            std::memcmp(*e, name.data(), name.size()) == 0)
            return std::string(eq + 1);
    }
    return std::nullopt;
}

}  // namespace wexla::posix
