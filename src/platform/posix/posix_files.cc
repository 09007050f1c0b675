// Files and the environment on Linux, and the running executable's path.
#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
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

std::FILE* PosixFiles::create_beside(const std::string& path, std::string* made) {
    std::vector<char> name(path.begin(), path.end());
    for (char c : std::string(".XXXXXX")) name.push_back(c);
    name.push_back('\0');
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        int err = errno;
        close(fd);
        unlink(name.data());
        errno = err;
        return nullptr;
    }
    *made = name.data();
    return f;
}

bool PosixFiles::replace(const std::string& from, const std::string& to) {
    int fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int synced = fsync(fd);
    int err = errno;
    close(fd);
    if (synced != 0) {
        errno = err;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

void PosixFiles::remove(const std::string& path) { unlink(path.c_str()); }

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
