// tcp: port: a connected socket with writes that never raise SIGPIPE.
#include "platform/posix/tcp_port.h"

#include <sys/socket.h>

#include <cstring>
#include <utility>

#include "platform/posix/net_connect.h"

namespace wexla::posix {

// Writes *error only on failure. A descriptor that comes back belongs to the caller, which must
// hand it to attach.
int TcpPort::connect_address(const std::string& name, const std::string& address,
                             std::string* error) {
    std::string host, port, reason;
    if (!split_host_port(address, &host, &port)) {
        *error = name + ": expected HOST:PORT";
        return -1;
    }
    // Checked before connecting, so a port such as 65536 fails with its own reason and no
    // connection is tried.
    reason = port_problem(port);
    if (!reason.empty()) {
        *error = name + ": " + reason;
        return -1;
    }
    int fd = tcp_connect(host, port, kConnectTimeoutMs, &reason);
    if (fd < 0) *error = name + ": " + reason;
    return fd;
}

std::unique_ptr<TcpPort> TcpPort::open(const std::string& name, const std::string& address,
                                       std::string* error, platform::PortReporter report) {
    int fd = connect_address(name, address, error);
    if (fd < 0) return nullptr;
    std::unique_ptr<TcpPort> p(new TcpPort(name, std::move(report)));
    p->attach(fd);
    return p;
}

// Zero stands for an orderly end of the stream; other values are errno codes.
std::string TcpPort::end_reason(int err) const {
    return err == 0 ? "connection closed by the far end" : std::strerror(err);
}

// Without the flag, writing after the peer has closed would by default kill the process; with it
// the call gives -1 and EPIPE.
ssize_t TcpPort::write_some(const uint8_t* data, size_t n) {
    return ::send(fd(), data, n, MSG_NOSIGNAL);
}

}  // namespace wexla::posix
