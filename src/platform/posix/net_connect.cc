// Name resolution and a bounded non-blocking connect.
#include "platform/posix/net_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/monotonic.h"

namespace wexla::posix {

namespace {

// 0 when connected, else the errno of the failure.
int connect_one(int fd, const addrinfo* ai, long deadline) {
    // A loopback connection, for one, can complete at once, and then there is nothing to wait for.
    if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return 0;
    // EINPROGRESS is the normal answer of a non-blocking socket. After EINTR the attempt also goes
    // on in the kernel, so both lead to waiting for the result instead of a second connect call.
    if (errno != EINPROGRESS && errno != EINTR) return errno;
    for (;;) {
        // The time left is worked out afresh each round, so signals that interrupt poll cannot
        // stretch the wait past the deadline.
        long left = deadline - now_ms();
        if (left <= 0) return ETIMEDOUT;
        pollfd p{fd, POLLOUT, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return errno;
        if (r == 0) return ETIMEDOUT;
        int err = 0;
        socklen_t len = sizeof err;
        // Writable means only that the attempt has ended, not that it succeeded. SO_ERROR holds
        // the outcome: 0 for a connection, else an errno such as ECONNREFUSED.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
        return err;
    }
}

}  // namespace

bool split_host_port(const std::string& address, std::string* host, std::string* port) {
    // The last colon is taken because an IPv6 host has colons of its own: "[::1]:80" splits into
    // "[::1]" and "80", and the brackets then come off to leave "::1".
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) return false;
    *host = address.substr(0, colon);
    *port = address.substr(colon + 1);
    if (host->size() >= 2 && host->front() == '[' && host->back() == ']')
        *host = host->substr(1, host->size() - 2);
    // Both outputs have been written by now even when the result is false; only an address with no
    // colon leaves them untouched.
    return !host->empty() && !port->empty();
}

std::string port_problem(const std::string& port) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (port.empty()) return "no port given";
    if (letter(port[0])) return "";  // a service name: the resolver knows it or says so
    size_t i = 0;
    long value = 0;
    // Once value passes 65535 it stops growing while i still runs on, so a digit string of any
    // length cannot overflow, yet its end is still checked for other characters.
    for (; i < port.size() && digit(port[i]); ++i)
        if (value <= 65535) value = value * 10 + (port[i] - '0');
    // "80x" stops at i = 2 and "-1" at i = 0; both are refused here, before the range is looked
    // at.
    if (i == 0 || i < port.size()) return "port \"" + port + "\" is not a number";
    if (value < 1 || value > 65535) return "port " + port + " is outside 1-65535";
    return "";
}

int tcp_connect(const std::string& host, const std::string& port, int timeout_ms,
                std::string* reason) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        *reason = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        return -1;
    }
    // The clock starts after the name is resolved, and the addresses share this one deadline
    // instead of getting timeout_ms each.
    long deadline = now_ms() + timeout_ms;
    int err = ECONNREFUSED;
    int fd = -1;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            // A family this system cannot open a socket for does not end the search; the next
            // address may be of another family.
            err = errno;
            continue;
        }
        err = connect_one(fd, ai, deadline);
        if (err == 0) break;
        close(fd);
        // Resetting fd marks that nothing is connected, so after the loop a negative fd means
        // failure and err holds the error of the last address tried.
        fd = -1;
        // With the shared deadline used up, further addresses would have no time left.
        if (err == ETIMEDOUT) break;
    }
    freeaddrinfo(list);
    if (fd < 0) {
        *reason = std::strerror(err);
        return -1;
    }
    int one = 1;
    // TCP_NODELAY sends small writes without holding them back to be merged, and keepalive probes
    // let an idle connection notice a vanished peer.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    return fd;
}

}  // namespace wexla::posix
