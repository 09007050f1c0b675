// Tests of handing the line to a child program: the serial port lends its descriptor only
// with nothing queued or buffered, and the runner's relay moves every byte both ways in
// order, the bytes received before first, leaving what the child never read with the driver.
#include "platform/posix/line_relay.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include "platform/posix/port_test_util.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/serial_port.h"
#include "platform/posix/tcp_port.h"

namespace wexla::posix {
namespace {

using testing::PtyPair;

bool blocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; }

// Reads from the (non-blocking) master until want bytes came or 5 s passed.
std::string read_far(int fd, size_t want) {
    std::string got;
    long deadline = now_ms() + 5000;
    char buf[65536];
    while (got.size() < want && now_ms() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

struct Handover : ::testing::Test {
    void SetUp() override {
        ASSERT_FALSE(pty.path.empty());
        std::string error;
        port = SerialDevicePort::open(pty.path, &error, nullptr);
        ASSERT_TRUE(port) << error;
    }
    PtyPair pty;
    std::unique_ptr<SerialDevicePort> port;
};

TEST_F(Handover, LendsOnlyWithNothingBufferedThenBlockingUntilTheNextCall) {
    ASSERT_EQ(write(pty.master, "ab", 2), 2);
    ASSERT_EQ(testing::receive(*port, 1), "a");
    // "b" is taken from the line and waits in the driver: not lent.
    EXPECT_EQ(port->readiness().buffered, 1u);
    EXPECT_EQ(port->lend_line(100), -1);
    EXPECT_EQ(testing::take_byte(*port), 'b');
    int fd = port->lend_line(100);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(blocking(fd));
    port->flush();  // any call on the driver takes the line back
    EXPECT_FALSE(blocking(fd));
}

TEST_F(Handover, QueuedBytesGoOutBeforeTheLineIsLent) {
    // More than the pty holds: the far side has to read while the lend waits for the queue.
    std::string data(300000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    testing::send_all(*port, data);
    EXPECT_EQ(port->lend_line(50), -1);  // nobody reads: the queue cannot go out in time
    std::string got;
    std::thread far([&] { got = read_far(pty.master, data.size()); });
    int fd = port->lend_line(5000);
    far.join();
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(got == data);
    port->flush();
}

TEST(LineRelay, MovesEveryByteBothWaysWithTheEarlierBytesFirst) {
    // A tcp: port is never lent: the runner relays. The child echoes what it reads until it
    // has read all, then says "bye"; the port goes on receiving afterwards.
    int listen_port = 0;
    int listener = testing::listen_loopback(&listen_port);
    std::string error;
    auto port = TcpPort::open("tcp:127.0.0.1:" + std::to_string(listen_port),
                              "127.0.0.1:" + std::to_string(listen_port), &error, nullptr);
    ASSERT_TRUE(port) << error;
    int far = accept(listener, nullptr, nullptr);
    ASSERT_GE(far, 0);
    EXPECT_EQ(port->lend_line(100), -1);

    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    std::string payload = all + all + "end";
    std::thread far_side([&] {
        ASSERT_EQ(write(far, payload.data() + 3, payload.size() - 3),
                  static_cast<ssize_t>(payload.size() - 3));
    });
    PosixProcessRunner runner;
    LineRun run;
    run.first.assign(payload.begin(), payload.begin() + 3);
    int rc = runner.run_on_line(
        "/bin/sh", {"sh", "-c", "head -c " + std::to_string(payload.size()) + "; printf bye"},
        *port, run);
    far_side.join();
    EXPECT_EQ(rc, 0);
    std::string back = read_far(far, payload.size() + 3);
    EXPECT_TRUE(back == payload + "bye") << back.size();

    ASSERT_EQ(write(far, "later", 5), 5);
    EXPECT_EQ(testing::receive(*port, 5), "later");
    close(far);
    close(listener);
}

// A tcp: port and its far end, for the runs below.
struct TcpLine {
    TcpLine() {
        int listen_port = 0;
        listener = testing::listen_loopback(&listen_port);
        std::string error;
        port = TcpPort::open("tcp:127.0.0.1:" + std::to_string(listen_port),
                             "127.0.0.1:" + std::to_string(listen_port), &error, nullptr);
        if (port) far = accept(listener, nullptr, nullptr);
    }
    ~TcpLine() {
        if (far >= 0) close(far);
        close(listener);
    }
    int listener = -1, far = -1;
    std::unique_ptr<TcpPort> port;
};

TEST(LineRelay, ATrialEndsTheChildUnlessItsSessionBeginsAndGivesBackWhatItGot) {
    struct Case {
        const char* name;
        const char* sign;  // what begun waits for, or nullptr
        bool failed;
        int rc;
    } cases[] = {
        {"no sign", nullptr, true, kEndedBySignal + SIGTERM},
        {"the sign comes", "go", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TcpLine line;
        ASSERT_TRUE(line.port);
        ASSERT_GE(line.far, 0);
        ASSERT_EQ(write(line.far, "hello go", 8), 8);
        testing::wait_port(*line.port, 200);
        PosixProcessRunner runner;
        LineRun run;
        run.first = {'X', 'Y'};
        std::string seen;
        run.begun = [&](const uint8_t* data, size_t n) {
            seen.append(reinterpret_cast<const char*>(data), n);
            return c.sign && seen.find(c.sign) != std::string::npos;
        };
        run.trial_ms = 300;
        // The child takes ten bytes and ends a second later, unless it is ended before.
        int rc = runner.run_on_line("/bin/sh", {"sh", "-c", "head -c 10 >/dev/null; sleep 1"},
                                    *line.port, run);
        EXPECT_EQ(run.trial_failed, c.failed);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(std::string(run.held.begin(), run.held.end()), c.failed ? "XYhello go" : "");
        // What comes later is the driver's.
        ASSERT_EQ(write(line.far, "later", 5), 5);
        EXPECT_EQ(testing::receive(*line.port, 5), "later");
    }
}

TEST(LineRelay, AChildWhoseFarEndWentHasItsInputEndAndIsEndedWhenItGoesOn) {
    struct Case {
        const char* command;
        int rc;
    } cases[] = {
        {"cat >/dev/null", 0},  // ends at the end of its input
        {"sleep 30", kEndedBySignal + SIGTERM},
        {"trap '' TERM; sleep 30", kEndedBySignal + SIGKILL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        TcpLine line;
        ASSERT_TRUE(line.port);
        ASSERT_GE(line.far, 0);
        std::thread far_side([&] {
            usleep(200000);
            close(line.far);
            line.far = -1;
        });
        PosixProcessRunner runner;
        LineRun run;
        int rc = runner.run_on_line("/bin/sh", {"sh", "-c", c.command}, *line.port, run);
        far_side.join();
        EXPECT_TRUE(run.far_end_gone);
        EXPECT_EQ(rc, c.rc);
    }
}

}  // namespace
}  // namespace wexla::posix
