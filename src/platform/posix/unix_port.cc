// unix: port: a stream socket connected by path.
#include "platform/posix/unix_port.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace wexla::posix {

// Connects first and builds the port last, so a failure at any step has only the descriptor to
// give back, and a returned port already owns a connected one.
std::unique_ptr<UnixPort> UnixPort::open(const std::string& name, const std::string& path,
                                         std::string* error, platform::PortReporter report) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.empty()) {
        *error = name + ": expected the path of a socket";
        return nullptr;
    }
    // The test is >= because addr starts zeroed and one zero byte must stay after the path: where
    // sun_path has 108 bytes, as on Linux, 107 characters fit and 108 do not.
    if (path.size() >= sizeof addr.sun_path) {
        *error = name + ": path too long for a socket";
        return nullptr;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    // Non-blocking: a listener whose queue is full refuses at once instead of holding the
    // start-up.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // Saved before close, which may change errno.
        int err = errno;
        if (fd >= 0) close(fd);
        *error = name + ": " +
                 (err == EAGAIN ? std::string("the far end takes no more connections now")
                                : std::strerror(err));
        return nullptr;
    }
    std::unique_ptr<UnixPort> p(new UnixPort(name, std::move(report)));
    p->attach(fd);
    return p;
}

}  // namespace wexla::posix
