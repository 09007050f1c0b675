// Tests of the tcp: port against a loopback listener made by the test.
#include "platform/posix/tcp_port.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>

#include "platform/posix/net_connect.h"
#include "platform/posix/port_test_util.h"

namespace wexla::posix {
namespace {

using testing::Reports;

// A listening socket on 127.0.0.1 at a port the system chose.
struct Listener {
    Listener() { fd = testing::listen_loopback(&port); }
    ~Listener() {
        if (fd >= 0) close(fd);
    }
    int accept_one() {
        // The flags apply to the accepted socket, not to the listener: a read on the peer with
        // nothing there returns at once with EAGAIN.
        int c = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return c;
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    int fd = -1;
    int port = 0;
};

TEST(TcpPort, BytesBothWaysThenPeerCloseIsReportedOnce) {
    Listener l;
    Reports reports;
    std::string error;
    auto port = TcpPort::open("tcp:" + l.address(), l.address(), &error, reports.reporter());
    ASSERT_TRUE(port) << error;
    int peer = l.accept_one();
    ASSERT_GE(peer, 0);

    testing::check_both_ways_then_far_close(*port, peer, reports, "tcp:" + l.address());
}

TEST(TcpPort, ResetWhileSendingIsReportedOnce) {
    Listener l;
    Reports reports;
    std::string error;
    auto port = TcpPort::open("tcp:" + l.address(), l.address(), &error, reports.reporter());
    ASSERT_TRUE(port) << error;
    int peer = l.accept_one();
    ASSERT_GE(peer, 0);
    // Unread data at close makes the peer answer with a reset.
    testing::send_all(*port, "unread");
    testing::read_far(*port, peer, 0, 50);
    close(peer);
    // The reset shows only in a later write or read, so the loop keeps doing both until the port
    // notices, for 5 seconds at most.
    long deadline = testing::now_ms() + 5000;
    while (!port->gone() && testing::now_ms() < deadline) {
        testing::send_all(*port, std::string(1000, 'x'));
        testing::wait_port(*port, 20);
        testing::take_byte(*port);
    }
    EXPECT_TRUE(port->gone());
    // Sending and receiving can both run into the same reset, yet it must give a single line.
    EXPECT_EQ(reports.lines.size(), 1u);
}

// A tcp: port that counts its writes.
struct CountingPort : TcpPort {
    // Goes through connect_address and attach itself, since TcpPort::open would build a plain
    // TcpPort whose writes are not counted.
    static std::unique_ptr<CountingPort> open(const std::string& address) {
        std::string error;
        int fd = connect_address("tcp:" + address, address, &error);
        if (fd < 0) return nullptr;
        std::unique_ptr<CountingPort> p(new CountingPort);
        p->attach(fd);
        return p;
    }
    ssize_t write_some(const uint8_t* data, size_t n) override {
        ++writes;
        return TcpPort::write_some(data, n);
    }
    // Atomic, so that a write made on another thread can be counted while the test reads the
    // number.
    std::atomic<int> writes{0};

  private:
    CountingPort() : TcpPort("tcp:counting", nullptr) {}
};

TEST(TcpPort, ABurstOfSingleBytesGoesOutInFewWritesWithoutAnotherCall) {
    Listener l;
    auto port = CountingPort::open(l.address());
    ASSERT_TRUE(port);
    int peer = l.accept_one();
    ASSERT_GE(peer, 0);
    // A lone byte goes at once.
    testing::send_all(*port, "a");
    // Checked before anything else touches the port: the byte must have been written by the time
    // send_all returns, not held back to be joined with later ones.
    EXPECT_EQ(port->writes, 1);
    // Then 2000 bytes one by one, as a loop of csend gives them; nothing is called on the
    // port afterwards, as when the script computes.
    std::string burst;
    for (int i = 0; i < 2000; ++i) {
        // The digits repeat in order (byte 1234 is '4'), so a lost or swapped neighbour shows in
        // the comparison below.
        char c = static_cast<char>('0' + i % 10);
        burst += c;
        port->send({reinterpret_cast<const uint8_t*>(&c), 1});
    }
    std::string got;
    long deadline = testing::now_ms() + 5000;
    // Reads only the far end and makes no call on the port, so the bytes still queued must leave
    // by themselves. Ends at 2001 bytes (the lone one and the burst) or after 5 seconds.
    while (got.size() < burst.size() + 1 && testing::now_ms() < deadline) {
        pollfd p{peer, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check.
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        ssize_t n = read(peer, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, "a" + burst);
    // With all 2001 bytes arrived, fewer than 200 writes means more than ten bytes a write on
    // average.
    EXPECT_LT(port->writes, 200);  // not one write a byte
    close(peer);
}

TEST(TcpPort, ConnectErrorsNameTheValue) {
    int free_port;
    {
        Listener l;
        // Copied out before the listener closes at the end of the block; the number is needed
        // afterwards, the socket is not.
        free_port = l.port;
    }  // closed: nothing listens there now
    std::string address = "127.0.0.1:" + std::to_string(free_port);
    struct Case {
        std::string address, error;
    };
    // Only the first case gets as far as connecting. The others must fail while the address is
    // being checked, so their messages do not depend on the network.
    const Case kCases[] = {
        {address, "tcp:" + address + ": Connection refused"},
        {"localhost", "tcp:localhost: expected HOST:PORT"},
        {":23", "tcp::23: expected HOST:PORT"},
        // A port past 65535 must not wrap round to another port (99999 would be 34463).
        {"127.0.0.1:99999", "tcp:127.0.0.1:99999: port 99999 is outside 1-65535"},
        {"127.0.0.1:65536", "tcp:127.0.0.1:65536: port 65536 is outside 1-65535"},
        {"127.0.0.1:0", "tcp:127.0.0.1:0: port 0 is outside 1-65535"},
        {"127.0.0.1:" + std::to_string(free_port) + "x",
         "tcp:127.0.0.1:" + std::to_string(free_port) + "x: port \"" + std::to_string(free_port) +
             "x\" is not a number"},
        {"127.0.0.1:-1", "tcp:127.0.0.1:-1: port \"-1\" is not a number"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.address);
        std::string error;
        // No reporter is needed: when connecting fails, open returns before it builds a port that
        // could report anything.
        EXPECT_FALSE(TcpPort::open("tcp:" + c.address, c.address, &error, nullptr));
        EXPECT_EQ(error, c.error);
    }
}

TEST(NetConnect, PortIsANumberFrom1To65535OrAServiceName) {
    struct Case {
        const char* port;
        const char* problem;
    };
    // An empty problem means the port is accepted. Leading zeros are allowed, and a word passes as
    // a service name. 165536 would wrap to 34464, a valid port, if cut to 16 bits; the twenty
    // nines do not fit in 64 bits and must still be reported as typed. "+23" and "0x17" are forms
    // strtol can take, so they check that only plain digits count as a number.
    const Case kCases[] = {
        {"1", ""},
        {"65535", ""},
        {"0023", ""},
        {"telnet", ""},
        {"0", "port 0 is outside 1-65535"},
        {"65536", "port 65536 is outside 1-65535"},
        {"165536", "port 165536 is outside 1-65535"},
        {"99999999999999999999", "port 99999999999999999999 is outside 1-65535"},
        {"23x", "port \"23x\" is not a number"},
        {"23 ", "port \"23 \" is not a number"},
        {"+23", "port \"+23\" is not a number"},
        {"0x17", "port \"0x17\" is not a number"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(port_problem(c.port), c.problem);
    }
}

TEST(NetConnect, HostAndPortSplitAtTheLastColon) {
    struct Case {
        const char* address;
        bool ok;
        const char* host;
        const char* port;
    };
    // The IPv6 case needs the last colon: splitting at the first would cut the host apart. Its
    // brackets are dropped from the host. A colon with nothing behind it is refused just like no
    // colon at all.
    const Case kCases[] = {
        {"example.org:23", true, "example.org", "23"},
        {"[::1]:2217", true, "::1", "2217"},
        {"10.0.0.1:telnet", true, "10.0.0.1", "telnet"},
        {"host:", false, "", ""},
        {"noport", false, "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.address);
        std::string host, port;
        EXPECT_EQ(split_host_port(c.address, &host, &port), c.ok);
        // After a refused address the test asks nothing of host and port, so callers should not
        // rely on what they hold then.
        if (c.ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

}  // namespace
}  // namespace wexla::posix
