// Tests of the unix: port against a listening socket made by the test.
#include "platform/posix/unix_port.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/posix/port_test_util.h"

namespace wexla::posix {
namespace {

using testing::Reports;

// A socket listening at a fresh path; the path goes with it.
struct UnixListener {
    UnixListener() {
        std::string t = ::testing::TempDir() + "wxu_XXXXXX";
        if (!mkdtemp(t.data())) return;
        dir = t;
        path = dir + "/s";
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~UnixListener() {
        if (fd >= 0) close(fd);
        unlink(path.c_str());
        rmdir(dir.c_str());
    }
    int accept_one() { return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
    std::string dir, path;
    int fd = -1;
};

TEST(UnixPort, EveryByteBothWaysThenTheFarEndsCloseIsReportedOnce) {
    UnixListener l;
    ASSERT_GE(l.fd, 0);
    Reports reports;
    std::string error;
    auto port = UnixPort::open("unix:" + l.path, l.path, &error, reports.reporter());
    ASSERT_TRUE(port) << error;
    int peer = l.accept_one();
    ASSERT_GE(peer, 0);

    testing::check_both_ways_then_far_close(*port, peer, reports, "unix:" + l.path);
    // No break on a socket, and the settings are kept as set.
    port->send_break();
    port->apply(testing::line_of(*port, 115200, 8, 1, 0, 0));
    EXPECT_EQ(port->settings().rate, 115200u);
}

TEST(UnixPort, SocketNobodyListensOnIsRefused) {
    UnixListener l;
    ASSERT_GE(l.fd, 0);
    close(l.fd);  // the file stays, the listener is gone
    l.fd = -1;
    std::string error;
    EXPECT_FALSE(UnixPort::open("unix:" + l.path, l.path, &error, nullptr));
    EXPECT_EQ(error, "unix:" + l.path + ": Connection refused");
    std::string long_path(200, 'x');
    EXPECT_FALSE(UnixPort::open("unix:" + long_path, long_path, &error, nullptr));
    EXPECT_EQ(error, "unix:" + long_path + ": path too long for a socket");
}

}  // namespace
}  // namespace wexla::posix
