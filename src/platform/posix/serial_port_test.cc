// Tests of the serial device port against a pty pair that the test holds as the device.
#include "platform/posix/serial_port.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cstdio>

#include "platform/posix/port_test_util.h"
#include "platform/posix/serial_rate.h"

namespace wexla::posix {
namespace {

using testing::PtyPair;
using testing::Reports;

struct SerialPortTest : ::testing::Test {
    void SetUp() override {
        ASSERT_FALSE(pty.path.empty());
        std::string error;
        port = SerialDevicePort::open(pty.path, &error, reports.reporter());
        ASSERT_TRUE(port) << error;
    }
    termios slave_termios() {
        termios t{};
        tcgetattr(pty.slave, &t);
        return t;
    }
    speed_t slave_speed() {
        termios t = slave_termios();
        return cfgetospeed(&t);
    }
    LineSettings read_back() { return port->settings(); }
    void set_line(uint32_t rate, uint16_t charlen, uint16_t stopbit, uint16_t parity,
                  uint16_t flow) {
        port->apply(testing::line_of(*port, rate, charlen, stopbit, parity, flow));
    }

    PtyPair pty;
    Reports reports;
    std::unique_ptr<SerialDevicePort> port;
};

TEST_F(SerialPortTest, OpensInRawMode) {
    termios t = slave_termios();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & ICRNL, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
}

TEST_F(SerialPortTest, LineSettingsReachTheDeviceAndReadBack) {
    set_line(19200, 7, 3, 2, 2);
    termios t = slave_termios();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    // A pty keeps 8 data bits and no parity whatever it is told; the port reports what the
    // device has, and the refusal is not an error.
    LineSettings b = read_back();
    EXPECT_EQ(b.rate, 19200);
    EXPECT_EQ(b.data_bits, (t.c_cflag & CSIZE) == CS7 ? 7 : 8);
    EXPECT_EQ(b.stop_code, 3);
    EXPECT_EQ(b.parity, (t.c_cflag & PARENB) ? 2 : 0);
    EXPECT_EQ(b.flow, 2);
    EXPECT_TRUE(reports.lines.empty());

    set_line(9600, 8, 1, 0, 1);
    t = slave_termios();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_FALSE(t.c_cflag & (CSTOPB | CRTSCTS));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));
    b = read_back();
    EXPECT_EQ(b.rate, 9600);
    EXPECT_EQ(b.stop_code, 1);
    EXPECT_EQ(b.flow, 1);
}

TEST_F(SerialPortTest, RateZeroKeepsTheRate) {
    set_line(19200, 8, 1, 0, 0);
    set_line(0, 8, 1, 0, 0);
    EXPECT_EQ(slave_speed(), static_cast<speed_t>(B19200));
    EXPECT_EQ(read_back().rate, 19200u);
}

TEST_F(SerialPortTest, AnyRate) {
    for (uint32_t rate : {115200u, 12345u, 250000u, 38400u}) {
        SCOPED_TRACE(rate);
        set_line(rate, 8, 1, 0, 0);
        uint32_t device = 0;
        ASSERT_EQ(get_any_rate(pty.slave, &device), 0);
        // A rate the device refused: nothing reported, its own rate read back.
        EXPECT_EQ(read_back().rate, device);
    }
    // A standard rate after a non-standard one replaces it.
    set_line(9600, 8, 1, 0, 0);
    EXPECT_EQ(read_back().rate, 9600u);
    EXPECT_EQ(slave_speed(), static_cast<speed_t>(B9600));
    EXPECT_TRUE(reports.lines.empty());
}

TEST_F(SerialPortTest, ModemLinesOnAPtyKeepTheValuesSet) {
    for (auto [dtr, rts] : {std::pair{true, false}, {false, false}, {true, true}}) {
        LineSettings s = port->settings();
        s.dtr = dtr;
        s.rts = rts;
        port->apply(s);
        EXPECT_EQ(port->settings().dtr, dtr);
        EXPECT_EQ(port->settings().rts, rts);
    }
}

TEST_F(SerialPortTest, EveryByteValuePassesBothWaysUnchanged) {
    set_line(9600, 8, 1, 0, 0);
    std::string bytes = testing::all_bytes();
    testing::send_all(*port, bytes);
    std::string far;
    std::string got = testing::pump(*port, pty.master, bytes, bytes.size(), &far, bytes.size());
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(far, bytes);
}

TEST_F(SerialPortTest, MegabyteBothWaysThroughTheQueue) {
    // The buffers are made on first use, and sized to what is used.
    EXPECT_EQ(port->buffer_bytes(), 0u);
    set_line(9600, 8, 1, 0, 0);
    std::string in(1 << 20, '\0'), out(1 << 20, '\0');
    for (size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
        out[i] = static_cast<char>((i * 13 + 5) & 0xFF);
    }
    testing::send_all(*port, out);
    EXPECT_GT(port->queued(), 0u);  // far more than a pty takes at once
    std::string far;
    std::string got = testing::pump(*port, pty.master, in, in.size(), &far, out.size());
    EXPECT_EQ(got.size(), in.size());
    EXPECT_TRUE(got == in);
    EXPECT_EQ(far.size(), out.size());
    EXPECT_TRUE(far == out);
    EXPECT_EQ(port->queued(), 0u);
    // The queue gave back its megabyte once it was out; reads grew to a chunk at most.
    EXPECT_LE(port->buffer_bytes(), 2u * 64 * 1024);
}

TEST_F(SerialPortTest, AQuietLineKeepsSmallBuffers) {
    testing::send_all(*port, "ok");
    ASSERT_EQ(write(pty.master, "hi", 2), 2);
    EXPECT_EQ(testing::receive(*port, 2), "hi");
    EXPECT_LE(port->buffer_bytes(), 8u * 1024);
}

// Bytes read from the master without waiting: what the kernel holds for it now.
std::string read_now(int master) {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    return got;
}

TEST_F(SerialPortTest, SentBytesGoAtOnceAndAllPrecedeTheBreak) {
    set_line(9600, 8, 1, 0, 0);
    // Into an empty queue, bytes go to the kernel at once, without a flush or a wait.
    testing::send_all(*port, "typed");
    EXPECT_EQ(port->queued(), 0u);
    usleep(20000);
    EXPECT_EQ(read_now(pty.master), "typed");

    // A long send goes out a chunk at a time, without a flush.
    std::string block(100000, 'b');
    testing::send_all(*port, block);
    EXPECT_LT(port->queued(), block.size());

    // The break comes after every byte sent before it: they are with the kernel when it
    // returns.
    std::string got;
    for (int i = 0; i < 200 && port->queued() > 0; ++i) {
        testing::wait_port(*port, 50);
        got += read_now(pty.master);
    }
    testing::send_all(*port, "before break");
    port->send_break();
    EXPECT_EQ(port->queued(), 0u);
    usleep(20000);
    got += read_now(pty.master);
    EXPECT_EQ(got, block + "before break");
}

TEST_F(SerialPortTest, SecondOpenIsRefusedAsBusy) {
    std::string error;
    EXPECT_FALSE(SerialDevicePort::open(pty.path, &error, nullptr));
    EXPECT_EQ(error, pty.path + ": port busy (in use by another program)");
    port.reset();
    EXPECT_TRUE(SerialDevicePort::open(pty.path, &error, nullptr)) << error;
}

TEST_F(SerialPortTest, FarEndGoneIsReportedOnceAndSendsStayQueued) {
    pty.close_master();
    testing::receive_until_gone(*port);
    ASSERT_EQ(reports.lines.size(), 1u);
    EXPECT_EQ(reports.lines[0],
              pty.path + ": port closed: hung up (watching for the device to come back)");
    EXPECT_EQ(testing::take_byte(*port), -1);
    EXPECT_EQ(port->readiness().fd, -1);
    EXPECT_TRUE(port->gone());
    EXPECT_TRUE(port->status().lost);
    EXPECT_FALSE(port->status().gone);
    testing::send_all(*port, "kept");
    EXPECT_EQ(port->queued(), 4u);
    testing::receive(*port, 1, 100);
    EXPECT_EQ(reports.lines.size(), 1u);
    // Reading the settings back still works and gives the values last set.
    LineSettings b = read_back();
    EXPECT_EQ(b.data_bits, 8);
}

// The device node the port was given is a symlink to a pty slave, as a udev name is to a
// USB adapter's node: unplugging is the pty's end and the link's removal, plugging back in a
// new pty under the same link.
TEST(SerialPort, DeviceThatComesBackIsReopenedWithTheCurrentSettings) {
    char dir[] = "/tmp/wexla-reconnect-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string link = std::string(dir) + "/ttyUSB0";
    auto first = std::make_unique<PtyPair>();
    ASSERT_EQ(symlink(first->path.c_str(), link.c_str()), 0);
    Reports reports;
    std::string error;
    auto port = SerialDevicePort::open(link, &error, reports.reporter());
    ASSERT_TRUE(port) << error;
    LineSettings s = testing::line_of(*port, 19200, 8, 3, 0, 0);
    s.dtr = true;
    s.rts = false;
    port->apply(s);

    first->close_master();
    unlink(link.c_str());
    testing::receive_until_gone(*port);
    ASSERT_EQ(reports.lines.size(), 1u);
    testing::send_all(*port, "sent while away\xFF");
    // Looking for the path does not spin: the port asks to be woken a few times a second.
    int timer = port->readiness().timeout_ms;
    EXPECT_GT(timer, 0);
    EXPECT_LE(timer, 1000);
    testing::receive(*port, 1, 600);
    EXPECT_TRUE(port->gone());
    EXPECT_EQ(reports.lines.size(), 1u);

    PtyPair second;
    ASSERT_EQ(symlink(second.path.c_str(), link.c_str()), 0);
    long deadline = testing::now_ms() + 5000;
    while (port->gone() && testing::now_ms() < deadline) testing::wait_port(*port, 100);
    ASSERT_FALSE(port->gone());
    ASSERT_EQ(reports.lines.size(), 2u);
    EXPECT_EQ(reports.lines[1], link + ": port reopened");
    EXPECT_GE(port->readiness().fd, 0);

    termios t{};
    tcgetattr(second.slave, &t);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_TRUE(port->settings().dtr);
    EXPECT_FALSE(port->settings().rts);
    EXPECT_EQ(testing::read_far(*port, second.master, 16), "sent while away\xFF");
    std::string far;
    EXPECT_EQ(testing::pump(*port, second.master, "back", 4, &far, 0), "back");

    port.reset();
    unlink(link.c_str());
    rmdir(dir);
}

TEST(SerialPort, CloseLeavesTheLineAsSetWithoutHangingUp) {
    PtyPair pty;
    termios t{};
    tcgetattr(pty.slave, &t);
    cfsetospeed(&t, B2400);
    cfsetispeed(&t, B2400);
    t.c_cflag |= HUPCL;
    tcsetattr(pty.slave, TCSANOW, &t);
    {
        std::string error;
        auto port = SerialDevicePort::open(pty.path, &error, nullptr);
        ASSERT_TRUE(port) << error;
        port->apply(testing::line_of(*port, 19200, 8, 3, 0, 2));
    }
    termios after{};
    tcgetattr(pty.slave, &after);
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B19200));
    EXPECT_TRUE(after.c_cflag & CSTOPB);
    EXPECT_FALSE(after.c_cflag & HUPCL);
}

TEST(SerialPort, OpenErrorsNameThePathAndTheReason) {
    char file[] = "/tmp/wexla-port-test-XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Case {
        std::string path, error;
    };
    const Case kCases[] = {
        {"/dev/null", "/dev/null: not a serial device"},
        {file, std::string(file) + ": not a serial device"},
        {"/dev/wexla-no-such-tty", "/dev/wexla-no-such-tty: No such file or directory"},
        {"/tmp", "/tmp: Is a directory"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        std::string error;
        EXPECT_FALSE(SerialDevicePort::open(c.path, &error, nullptr));
        EXPECT_EQ(error, c.error);
    }
    unlink(file);
}

}  // namespace
}  // namespace wexla::posix
