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
#include <random>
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

size_t PosixFiles::read_some(std::FILE* f, char* buf, size_t n) {
    ssize_t got = ::read(fileno(f), buf, n);
    return got > 0 ? static_cast<size_t>(got) : 0;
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

namespace {

/// The directory part of path ("." for a bare name) and its last element.
struct Split {
    std::string dir, name;
};
Split split_path(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {std::string(1, '.'), path};
    return {slash == 0 ? std::string(1, '/') : path.substr(0, slash), path.substr(slash + 1)};
}

/// dir and name joined.
std::string join(const std::string& dir, const std::string& name) {
    if (dir == ".") return name;
    std::string out = dir;
    if (out.back() != '/') out += '/';
    return out + name;
}

}  // namespace

bool may_follow_link(const struct stat& dir, const struct stat& link, uid_t user) {
    // Otherwise anyone could plant a link for another user to write through.
    bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared || link.st_uid == user || link.st_uid == dir.st_uid;
}

bool find_spot(const std::string& path, FileSpot* spot) {
    std::string cur = path;
    for (int hops = 0; hops < 40; ++hops) {
        Split sp = split_path(cur);
        const std::string& dir = sp.dir;
        const std::string& name = sp.name;
        if (name.empty() || name == "." || name == "..") {
            errno = EISDIR;
            return false;
        }
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd < 0) return false;
        struct stat st;
        int found = fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        if (found != 0 && errno != ENOENT) {
            int err = errno;
            ::close(dfd);
            errno = err;
            return false;
        }
        if (found != 0 || !S_ISLNK(st.st_mode)) {
            if (spot->dir >= 0) ::close(spot->dir);
            spot->dir = dfd;
            spot->name = name;
            spot->path = join(dir, name);
            spot->exists = found == 0;
            spot->regular = found != 0 || S_ISREG(st.st_mode);
            return true;
        }
        struct stat dst;
        if (fstat(dfd, &dst) != 0 || !may_follow_link(dst, st, geteuid())) {
            ::close(dfd);
            errno = EACCES;
            return false;
        }
        std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = readlinkat(dfd, name.c_str(), buf.data(), buf.size());
        int err = errno;
        ::close(dfd);
        if (n < 0 || static_cast<size_t>(n) >= buf.size()) {
            errno = n < 0 ? err : ENAMETOOLONG;
            return false;
        }
        std::string target(buf.data(), static_cast<size_t>(n));
        cur = target[0] == '/' ? target : join(dir, target);
    }
    errno = ELOOP;
    return false;
}

namespace {

/// Makes a new file NAME.XXXXXX in the directory dfd, only its owner may read and write it.
/// Returns the descriptor and its name in *made, or -1.
int create_private(int dfd, const std::string& name, std::string* made) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    for (int tries = 0; tries < 100; ++tries) {
        std::string candidate = name + ".";
        for (int i = 0; i < 6; ++i) candidate += kChars[rd() % (sizeof kChars - 1)];
        int fd = openat(dfd, candidate.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            *made = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

/// The new name reaches the disk with the directory.
void sync_dir(int dfd) { fsync(dfd); }

}  // namespace

platform::Files::Replaced PosixFiles::replace(const std::string& path, const std::string& bytes) {
    FileSpot spot;
    if (!find_spot(path, &spot)) return Replaced::kCannotOpen;
    if (!spot.regular) {
        // A device or a pipe has no directory entry to put a new file in place of: it takes
        // the bytes as it is.
        int fd = openat(spot.dir, spot.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return Replaced::kCannotOpen;
        bool ok = write_all(fd, bytes);
        if (::close(fd) != 0) ok = false;
        return ok ? Replaced::kDone : Replaced::kWriteError;
    }
    std::string temp;
    int fd = create_private(spot.dir, spot.name, &temp);
    if (fd < 0) return Replaced::kCannotOpen;
    bool ok = write_all(fd, bytes) && fsync(fd) == 0;
    // A close that fails can still mean lost data on some file systems.
    if (::close(fd) != 0) ok = false;
    // Renamed within the directory found at the start, whatever became of the name since.
    if (ok && renameat(spot.dir, temp.c_str(), spot.dir, spot.name.c_str()) != 0) ok = false;
    if (!ok) {
        unlinkat(spot.dir, temp.c_str(), 0);
        return Replaced::kWriteError;
    }
    sync_dir(spot.dir);
    return Replaced::kDone;
}

std::FILE* PosixFiles::create_beside(const std::string& path, std::string* made) {
    FileSpot spot;
    if (!find_spot(path, &spot)) return nullptr;
    if (!spot.regular) {
        // A device or a pipe has no directory entry to put a new file in place of.
        int fd = openat(spot.dir, spot.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        std::FILE* f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (fd >= 0 && !f) ::close(fd);
        if (f) *made = path;
        return f;
    }
    std::string temp;
    int fd = create_private(spot.dir, spot.name, &temp);
    if (fd < 0) return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    if (!f) {
        int err = errno;
        ::close(fd);
        unlinkat(spot.dir, temp.c_str(), 0);
        errno = err;
        return nullptr;
    }
    *made = join(split_path(spot.path).dir, temp);
    Beside b;
    b.dir = spot.dir;
    spot.dir = -1;  // held by the entry now
    b.temp = temp;
    b.name = spot.name;
    beside_[*made] = b;
    return f;
}

bool PosixFiles::put_in_place(const std::string& made, const std::string& path) {
    if (made == path) return true;
    auto it = beside_.find(made);
    if (it == beside_.end()) {
        errno = EINVAL;  // no file made by create_beside
        return false;
    }
    const Beside& b = it->second;
    int fd = openat(b.dir, b.temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    int synced = fsync(fd);
    int err = errno;
    ::close(fd);
    if (synced != 0) {
        errno = err;
        return false;
    }
    // The name found when the file was started, in the directory found then: a link planted
    // at the name since is replaced itself, never followed.
    if (renameat(b.dir, b.temp.c_str(), b.dir, b.name.c_str()) != 0) return false;
    sync_dir(b.dir);
    ::close(b.dir);
    beside_.erase(it);
    return true;
}

std::FILE* PosixFiles::append_private(const std::string& path) {
    FileSpot spot;
    if (!find_spot(path, &spot)) return nullptr;
    int fd = openat(spot.dir, spot.name.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return nullptr;
    }
    std::FILE* f = fdopen(fd, "ab");
    if (!f) ::close(fd);
    return f;
}

PosixFiles::~PosixFiles() {
    for (auto& [made, b] : beside_) ::close(b.dir);
}

void PosixFiles::remove(const std::string& path) {
    auto it = beside_.find(path);
    if (it == beside_.end()) {
        ::unlink(path.c_str());
        return;
    }
    unlinkat(it->second.dir, it->second.temp.c_str(), 0);
    ::close(it->second.dir);
    beside_.erase(it);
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
