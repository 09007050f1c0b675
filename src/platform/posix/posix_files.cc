// Files and the environment on Linux, and the running executable's path.
#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

namespace {

/// Writes all the bytes; false when the write was short or failed.
bool write_all(int fd, const std::string& bytes) {
    const char* p = bytes.data();
    size_t n = bytes.size();
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

}  // namespace

platform::Files::Replaced PosixFiles::replace(const std::string& path, const std::string& bytes) {
    std::string target = path;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device or a pipe has no directory entry to put a new file in place of: it takes
        // the bytes as it is.
        int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return Replaced::kCannotOpen;
        bool ok = write_all(fd, bytes);
        if (::close(fd) != 0) ok = false;
        return ok ? Replaced::kDone : Replaced::kWriteError;
    }
    std::string temp = target + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);  // owner read and write only
    if (fd < 0) return Replaced::kCannotOpen;
    bool ok = write_all(fd, bytes) && fsync(fd) == 0;
    // A close that fails can still mean lost data on some file systems.
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        return Replaced::kWriteError;
    }
    // The new name reaches the disk with the directory.
    std::string dir =
        target.find('/') == std::string::npos ? "." : target.substr(0, target.rfind('/') + 1);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
    return Replaced::kDone;
}

namespace {

/// The file a symbolic link at path names, else path itself.
std::string link_target(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = realpath(path.c_str(), nullptr)) {
            std::string target = real;
            std::free(real);
            return target;
        }
    }
    return path;
}

}  // namespace

std::FILE* PosixFiles::create_beside(const std::string& path, std::string* made) {
    std::string target = link_target(path);
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        // A device or a pipe has no directory entry to put a new file in place of.
        std::FILE* f = std::fopen(target.c_str(), "wbe");
        if (f) *made = path;
        return f;
    }
    std::string name = target + ".XXXXXX";
    int fd = mkostemp(name.data(), O_CLOEXEC);  // owner read and write only
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        int err = errno;
        ::close(fd);
        ::unlink(name.c_str());
        errno = err;
        return nullptr;
    }
    *made = name;
    return f;
}

bool PosixFiles::put_in_place(const std::string& made, const std::string& path) {
    if (made == path) return true;
    int fd = ::open(made.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int synced = fsync(fd);
    int err = errno;
    ::close(fd);
    if (synced != 0) {
        errno = err;
        return false;
    }
    std::string target = link_target(path);
    if (std::rename(made.c_str(), target.c_str()) != 0) return false;
    // The new name reaches the disk with the directory.
    std::string dir =
        target.find('/') == std::string::npos ? "." : target.substr(0, target.rfind('/') + 1);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
    return true;
}

void PosixFiles::remove(const std::string& path) { ::unlink(path.c_str()); }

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
