// Helpers for the port backend tests: a pty pair held by the test, a loopback listener, a
// reporter that records, and loops that move bytes through a port until a count or a deadline
// is reached.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/driver.h"
#include "platform/port_report.h"
#include "platform/posix/monotonic.h"

namespace wexla::posix::testing {

using posix::now_ms;

/// A listening TCP socket on 127.0.0.1 at a port the system chose, which goes to *port.
inline int listen_loopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

/// The far side of a serial line: the test keeps the master and a slave descriptor (to read
/// the slave's termios); the port under test opens the slave by its path.
struct PtyPair {
    PtyPair() {
        char name[128];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair() {
        close_master();
        if (slave >= 0) close(slave);
    }
    void close_master() {
        if (master >= 0) close(master);
        master = -1;
    }
    int master = -1, slave = -1;
    std::string path;
};

/// Records each line a port reports.
struct Reports {
    platform::PortReporter reporter() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
    std::vector<std::string> lines;
};

/// The port's readiness as poll events.
inline short poll_events(const Readiness& r) {
    return static_cast<short>(((r.events & Readiness::kRead) ? POLLIN : 0) |
                              ((r.events & Readiness::kWrite) ? POLLOUT : 0));
}

/// What poll reported, as the driver's readiness events.
inline unsigned ready_events(short revents) {
    return ((revents & (POLLIN | POLLHUP | POLLERR)) ? Readiness::kRead : 0) |
           ((revents & POLLOUT) ? Readiness::kWrite : 0);
}

/// The timeout the port asks for: 0 while received bytes wait, else its own timer.
inline int port_timeout(const Readiness& r) { return r.buffered > 0 ? 0 : r.timeout_ms; }

/// Waits (in poll) for the port and calls on_ready with what poll saw, or with 0 when its
/// timer ran out; at most max_ms.
inline void wait_port(Driver& port, int max_ms) {
    Readiness ready = port.readiness();
    int timer = port_timeout(ready);
    int timeout = timer >= 0 && timer < max_ms ? timer : max_ms;
    pollfd p{ready.fd, poll_events(ready), 0};
    int r = poll(&p, 1, timeout);
    port.on_ready(r > 0 ? ready_events(p.revents) : 0);
}

/// Takes what the port lends now, up to max bytes, and appends it to *got. Returns how many.
inline size_t take_waiting(Driver& port, std::string* got, size_t max = SIZE_MAX) {
    size_t taken = 0;
    while (taken < max) {
        std::span<const uint8_t> run = port.peek();
        if (run.empty()) break;
        size_t n = std::min(run.size(), max - taken);
        got->append(reinterpret_cast<const char*>(run.data()), n);
        port.consume(n);
        taken += n;
    }
    return taken;
}

/// One received byte, 0 to 255, or -1 when none is waiting.
inline int take_byte(Driver& port) {
    std::span<const uint8_t> run = port.peek();
    if (run.empty()) return -1;
    int c = run[0];
    port.consume(1);
    return c;
}

/// The line settings with the line codes given (rate 0 keeps the rate).
inline LineSettings line_of(Driver& port, uint32_t rate, uint16_t data_bits, uint16_t stop_code,
                            uint16_t parity, uint16_t flow) {
    LineSettings s = port.settings();
    s.rate = rate;
    s.data_bits = data_bits;
    s.stop_code = stop_code;
    s.parity = parity;
    s.flow = flow;
    return s;
}

/// Moves bytes both ways at once: writes `to_port` into fd (the far side) and reads what the
/// port receives, while the port flushes what was queued with send and fd's side reads
/// it into *from_port. Stops when the port has received want_in bytes and fd has read
/// want_out, or at the deadline. Returns what the port received.
inline std::string pump(Driver& port, int fd, const std::string& to_port, size_t want_in,
                        std::string* from_port, size_t want_out, int max_ms = 20000) {
    std::string got;
    size_t written = 0;
    long deadline = now_ms() + max_ms;
    std::vector<char> buf(65536);
    while (now_ms() < deadline) {
        take_waiting(port, &got, want_in - std::min(want_in, got.size()));
        bool out_done = !from_port || from_port->size() >= want_out;
        if (got.size() >= want_in && out_done && written == to_port.size()) break;
        Readiness ready = port.readiness();
        pollfd p[2] = {
            {fd, static_cast<short>(POLLIN | (written < to_port.size() ? POLLOUT : 0)), 0},
            {ready.fd, poll_events(ready), 0},
        };
        int timer = port_timeout(ready);
        poll(p, 2, timer >= 0 && timer < 100 ? timer : 100);
        if (p[0].revents & POLLOUT) {
            ssize_t n = write(fd, to_port.data() + written, to_port.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
        }
        if ((p[0].revents & POLLIN) && from_port) {
            ssize_t n = read(fd, buf.data(), buf.size());
            if (n > 0) from_port->append(buf.data(), static_cast<size_t>(n));
        }
        port.on_ready(ready_events(p[1].revents));
    }
    return got;
}

/// What the port receives within max_ms, stopping early once want bytes are there.
inline std::string receive(Driver& port, size_t want, int max_ms = 5000) {
    std::string got;
    long deadline = now_ms() + max_ms;
    while (got.size() < want && now_ms() < deadline) {
        take_waiting(port, &got, want - got.size());
        if (got.size() < want) wait_port(port, static_cast<int>(deadline - now_ms()));
    }
    return got;
}

/// Waits (receiving and dropping bytes) until the port reports its far end gone, at most
/// max_ms. Returns what was received meanwhile.
template <typename Port>
std::string receive_until_gone(Port& port, int max_ms = 5000) {
    std::string got;
    long deadline = now_ms() + max_ms;
    while (!port.gone() && now_ms() < deadline) {
        take_waiting(port, &got);
        if (!port.gone()) wait_port(port, static_cast<int>(deadline - now_ms()));
    }
    return got;
}

/// Reads from fd until want bytes are there or max_ms passed, flushing the port meanwhile.
inline std::string read_far(Driver& port, int fd, size_t want, int max_ms = 5000) {
    std::string got;
    pump(port, fd, "", 0, &got, want, max_ms);
    return got;
}

/// Every byte value 0 to 255, twice, 0xFF and NUL next to each other too.
inline std::string all_bytes() {
    std::string s;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 256; ++i) s.push_back(static_cast<char>(i));
    s += std::string("\xFF\x00\xFF\xFF\x00\x00", 6);
    return s;
}

inline void send_all(Driver& port, const std::string& s) {
    port.send({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

/// The life of a connected stream port: every byte both ways, then the far end closes; the
/// close is said once, as "<name>: port closed: connection closed by the far end", and
/// nothing sent afterwards raises SIGPIPE, stays queued or says more.
template <typename Port>
void check_both_ways_then_far_close(Port& port, int peer, const Reports& reports,
                                    const std::string& name) {
    std::string bytes = all_bytes();
    send_all(port, bytes);
    std::string far;
    EXPECT_EQ(pump(port, peer, bytes, bytes.size(), &far, bytes.size()), bytes);
    EXPECT_EQ(far, bytes);

    close(peer);
    receive_until_gone(port);
    ASSERT_EQ(reports.lines.size(), 1u);
    EXPECT_EQ(reports.lines[0], name + ": port closed: connection closed by the far end");
    EXPECT_EQ(take_byte(port), -1);
    EXPECT_EQ(port.readiness().fd, -1);
    EXPECT_TRUE(port.status().gone);
    send_all(port, "after");
    EXPECT_EQ(port.queued(), 0u);
    EXPECT_EQ(reports.lines.size(), 1u);
}

}  // namespace wexla::posix::testing
