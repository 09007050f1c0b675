// Tests of the telnet: port: against ser2net driving a pty pair the test holds, and against a
// scripted server without the com-port option.
#include "platform/posix/telnet_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstdlib>

#include "platform/posix/port_test_util.h"
#include "testing/ser2net.h"

namespace wexla::posix {
namespace {

using testing::PtyPair;
using testing::Reports;
using namespace platform::telnet;

using fake::have_ser2net;

struct TelnetSer2net : ::testing::Test {
    void SetUp() override {
        if (!have_ser2net()) GTEST_SKIP() << "ser2net is not installed";
        server = std::make_unique<fake::Ser2net>(pty.path, ::testing::TempDir());
        ASSERT_TRUE(server->ready);
        std::string error;
        port = TelnetPort::open("telnet:" + server->address(), server->address(), &error,
                                reports.reporter());
        ASSERT_TRUE(port) << error;
        ASSERT_EQ(port->protocol().com_port(), ComPort::kActive);
    }
    termios slave_termios() {
        termios t{};
        tcgetattr(pty.slave, &t);
        return t;
    }

    PtyPair pty;
    Reports reports;
    std::unique_ptr<fake::Ser2net> server;
    std::unique_ptr<TelnetPort> port;
};

// The line as five numbers: rate, data bits, stop code, parity, flow.
std::vector<uint32_t> codes(const LineSettings& s) {
    return {s.rate, s.data_bits, s.stop_code, s.parity, s.flow};
}

TEST_F(TelnetSer2net, SettingsActOnTheRemoteLineAndReadBackConfirmed) {
    port->apply(testing::line_of(*port, 19200, 7, 3, 2, 2));
    LineSettings got = port->settings();  // waits for the server's answers
    EXPECT_EQ(codes(got), (std::vector<uint32_t>{19200, 7, 3, 2, 2}));
    termios t = slave_termios();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    // (A pty keeps 8 data bits and no parity; the server's answers carry 7 and even.)

    port->apply(testing::line_of(*port, 115200, 7, 3, 2, 2));
    EXPECT_EQ(port->settings().rate, 115200u);
    t = slave_termios();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));

    port->apply(testing::line_of(*port, 9600, 8, 1, 0, 1));
    EXPECT_EQ(codes(port->settings()), (std::vector<uint32_t>{9600, 8, 1, 0, 1}));
    t = slave_termios();
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    EXPECT_FALSE(t.c_cflag & (CSTOPB | CRTSCTS));
    EXPECT_TRUE(reports.lines.empty());
}

TEST_F(TelnetSer2net, EveryByteValuePassesBothWaysUnchanged) {
    port->apply(testing::line_of(*port, 9600, 8, 1, 0, 0));
    std::string bytes = testing::all_bytes();
    testing::send_all(*port, bytes);
    std::string far;
    EXPECT_EQ(testing::pump(*port, pty.master, bytes, bytes.size(), &far, bytes.size()), bytes);
    EXPECT_EQ(far, bytes);
}

TEST_F(TelnetSer2net, BreakOnAndOffAreBothAnswered) {
    port->send_break();
    port->settings();  // waits for the answers
    EXPECT_EQ(port->protocol().outstanding(), 0);
    // (ser2net on a pty answers both with "on"; a pty has no break to show the test.)
    EXPECT_NE(port->protocol().confirmed().brk, 0);
    EXPECT_TRUE(reports.lines.empty());
}

TEST_F(TelnetSer2net, ServerGoneIsReportedOnce) {
    server->stop();
    testing::receive_until_gone(*port);
    ASSERT_EQ(reports.lines.size(), 1u);
    // ser2net may close or reset the connection.
    std::string prefix = "telnet:" + server->address() + ": port closed: ";
    EXPECT_TRUE(reports.lines[0] == prefix + "connection closed by the far end" ||
                reports.lines[0] == prefix + "Connection reset by peer")
        << reports.lines[0];
    EXPECT_EQ(port->readiness().fd, -1);
    port->settings();  // no wait, no further message
    EXPECT_EQ(reports.lines.size(), 1u);
}

// A telnet server that refuses the com-port option, played by a child of the test that
// passes on everything the client sends through a pipe.
TEST(TelnetPlain, WithoutComPortSettingsAreKeptLocallyAndBreakIsTelnetBreak) {
    int lport = 0;
    int listener = testing::listen_loopback(&lport);
    std::string address = "127.0.0.1:" + std::to_string(lport);
    int sent[2];
    ASSERT_EQ(pipe(sent), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(sent[0]);
        int c = accept(listener, nullptr, nullptr);
        const uint8_t refuse[] = {kIac,       kDont, kOptComPort, kIac,      kWont,
                                  kOptBinary, kIac,  kDont,       kOptBinary};
        if (write(c, refuse, sizeof refuse) < 0) _exit(1);
        uint8_t buf[4096];
        for (ssize_t n; (n = read(c, buf, sizeof buf)) > 0;)
            if (write(sent[1], buf, static_cast<size_t>(n)) < 0) break;
        _exit(0);
    }
    close(listener);
    close(sent[1]);
    Reports reports;
    std::string error;
    auto port = TelnetPort::open("telnet:" + address, address, &error, reports.reporter());
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(port->protocol().com_port(), ComPort::kRefused);
    ASSERT_EQ(reports.lines.size(), 1u);
    EXPECT_EQ(reports.lines[0], "telnet:" + address +
                                    ": the server has no com-port control: port settings are "
                                    "kept locally");

    LineSettings set = testing::line_of(*port, 2400, 7, 3, 1, 1);
    set.dtr = false;
    set.rts = true;
    port->apply(set);
    LineSettings got = port->settings();
    EXPECT_EQ(codes(got), (std::vector<uint32_t>{2400, 7, 3, 1, 1}));
    EXPECT_FALSE(got.dtr);
    EXPECT_TRUE(got.rts);

    // Not binary: CR goes out as CR NUL; 255 is doubled; the break is IAC BRK.
    port->send_break();
    testing::send_all(*port, std::string("a\r\xFF", 3));
    port->flush();  // as the program does before it waits or closes
    port.reset();
    std::string wire;
    char buf[4096];
    for (ssize_t n; (n = read(sent[0], buf, sizeof buf)) > 0;) wire.append(buf, n);
    close(sent[0]);
    waitpid(pid, nullptr, 0);
    std::string offers("\xFF\xFB\x00\xFF\xFD\x00\xFF\xFB\x03\xFF\xFD\x03\xFF\xFB\x2C", 15);
    EXPECT_EQ(wire, offers + std::string("\xFF\xF3"
                                         "a\r\x00\xFF\xFF",
                                         7));
    EXPECT_EQ(reports.lines.size(), 1u);
}

// A server that says nothing of the options, sends a line and hangs up: the data arrives
// while the port still waits for the negotiation, and the end is found behind it. The end is
// told only once the line has been taken.
TEST(TelnetPlain, EndFoundBehindUntakenDataIsToldAfterIt) {
    int lport = 0;
    int listener = testing::listen_loopback(&lport);
    std::string address = "127.0.0.1:" + std::to_string(lport);
    pid_t pid = fork();
    if (pid == 0) {
        int c = accept(listener, nullptr, nullptr);
        if (write(c, "hello\r\n", 7) < 0) _exit(1);
        shutdown(c, SHUT_WR);
        char buf[256];  // what the client offers is read, so that the close is no reset
        while (read(c, buf, sizeof buf) > 0) {
        }
        _exit(0);
    }
    close(listener);
    Reports reports;
    std::string error;
    auto port = TelnetPort::open("telnet:" + address, address, &error, reports.reporter());
    ASSERT_TRUE(port) << error;
    EXPECT_EQ(reports.lines, std::vector<std::string>{});
    std::string got;
    for (int c; (c = testing::take_byte(*port)) >= 0;) {
        got.push_back(static_cast<char>(c));
        EXPECT_EQ(reports.lines, std::vector<std::string>{}) << "after " << got.size();
    }
    EXPECT_EQ(got, "hello\r\n");
    EXPECT_EQ(reports.lines, (std::vector<std::string>{"telnet:" + address +
                                                       ": port closed: connection closed by "
                                                       "the far end"}));
    port.reset();
    waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace wexla::posix
