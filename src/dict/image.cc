// The dictionary image file: a 6-byte header (origin, body length, last) and the arena's bytes
// from the bootstrap's end marker up to here.
#include "dict/image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dict/dictionary.h"
#include "vm/messages.h"
#include "vm/ops.h"

namespace wexla::dict {

namespace {

constexpr const char* kBottomName = "(*BOTTOM*)";

/// Writes all n bytes; false when the write was short or failed.
bool write_all(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

/// Reads up to n bytes, as many as the file still has; returns the number read.
size_t read_all(int fd, void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    size_t got = 0;
    while (got < n) {
        ssize_t k = ::read(fd, p + got, n - got);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) break;
        got += static_cast<size_t>(k);
    }
    return got;
}

bool write_cell(int fd, Addr v) {
    uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    return write_all(fd, b, 2);
}

bool read_cell(int fd, Addr* v) {
    uint8_t b[2];
    if (read_all(fd, b, 2) != 2) return false;
    *v = static_cast<Addr>(b[0] | b[1] << 8);
    return true;
}

}  // namespace

int dump_image(Machine& m) {
    Addr marker = dict_find(m, kBottomName);
    if (marker == 0) {
        err_printf(m, "dictionary corrupt (can't dump)\n");
        return -1;
    }
    std::string name = m.ds.c_string(layout::kDictname);
    // The image goes to a new file beside the old one, reaches the disk, and only then takes
    // the old name: a full disk or a dump cut short leaves the previous image as it was.
    std::string target = name;
    struct stat link;
    if (lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // A symbolic link keeps pointing where it did: the file it names is replaced.
        if (char* real = realpath(name.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    std::string temp = target + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);  // owner read and write only
    if (fd < 0) {
        con_printf(m, "dump: %s: can't open\n", name.c_str());
        return -1;
    }
    Addr from = entry_param(m, marker);
    Addr length = static_cast<Addr>(m.ctx.here - from);
    std::vector<uint8_t> body(length);
    for (size_t i = 0; i < body.size(); ++i) body[i] = m.ds.byte(static_cast<Addr>(from + i));
    bool ok = write_cell(fd, m.ctx.origin) && write_cell(fd, length) &&
              write_cell(fd, m.ctx.last) && write_all(fd, body.data(), body.size());
    if (ok && fsync(fd) != 0) ok = false;
    // A close that fails can still mean lost data on some file systems.
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(temp.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        err_printf(m, "dictfile write error\n");
        return -1;
    }
    // The new name reaches the disk with the directory.
    std::string dir =
        target.find('/') == std::string::npos ? "." : target.substr(0, target.rfind('/') + 1);
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

int load_image(Machine& m, const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // opens, but is no image
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        err_printf(m, "%s: can't open\n", path);
        return -1;
    }
    auto fail = [&](const char* msg) {
        ::close(fd);
        err_printf(m, "%s", msg);
        return -1;
    };
    Addr origin, length, last;
    if (!read_cell(fd, &origin)) return fail("dictfile read error\n");
    if (origin != m.ctx.origin) return fail("dictfile address inconsistency\n");
    if (!read_cell(fd, &length) || !read_cell(fd, &last)) return fail("dictfile read error\n");
    m.ctx.last = last;
    // here must stay below the arena's end, so the body may fill up to 0xC089 - here bytes;
    // a longer one comes from a damaged file and is not read at all.
    size_t room = m.ctx.here < layout::kArenaEnd ? layout::kArenaEnd - 1 - m.ctx.here : 0;
    if (length > room) return fail("dictfile read error\n");
    std::vector<uint8_t> body(length);
    if (read_all(fd, body.data(), body.size()) != body.size()) return fail("dictfile read error\n");
    m.ds.store_bytes(m.ctx.here, body.data(), body.size());
    m.ctx.here = static_cast<Addr>(m.ctx.here + length);
    ::close(fd);
    return 0;
}

}  // namespace wexla::dict

namespace wexla::vm {

int op_dump(Machine& m, Addr&) { return dict::dump_image(m); }

}  // namespace wexla::vm
