// Tests of the exec: port: a command on a pty as the far end of the line.
#include "platform/posix/exec_port.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "platform/posix/port_test_util.h"

namespace wexla::posix {
namespace {

using testing::Reports;

std::unique_ptr<ExecPort> start(const std::string& command, Reports* reports) {
    std::string error;
    auto port = ExecPort::open("exec:" + command, command, &error,
                               reports ? reports->reporter() : platform::PortReporter());
    EXPECT_TRUE(port) << error;
    return port;
}

bool process_exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

TEST(ExecPort, OutputArrivesThenTheEndIsReportedOnceAndTheChildReaped) {
    Reports reports;
    auto port = start("printf hello; sleep 0.2", &reports);
    ASSERT_TRUE(port);
    pid_t pid = port->child_pid();
    EXPECT_EQ(testing::receive_until_gone(*port), "hello");
    ASSERT_EQ(reports.lines.size(), 1u);
    EXPECT_EQ(reports.lines[0], "exec:printf hello; sleep 0.2: port closed: the command ended");
    EXPECT_EQ(testing::take_byte(*port), -1);
    EXPECT_EQ(port->readiness().fd, -1);
    EXPECT_EQ(port->readiness().events, 0u);

    // The ended command is collected, by now or on a later wake-up; nothing is left behind.
    long deadline = testing::now_ms() + 3000;
    while (port->child_pid() > 0 && testing::now_ms() < deadline) testing::wait_port(*port, 100);
    EXPECT_EQ(port->child_pid(), -1);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(port->readiness().timeout_ms, -1);

    // Bytes sent to an ended command are dropped, and nothing more is said.
    testing::send_all(*port, "lost");
    EXPECT_EQ(port->queued(), 0u);
    testing::wait_port(*port, 10);
    EXPECT_EQ(reports.lines.size(), 1u);
}

TEST(ExecPort, CatOnARawTerminalEchoesEveryByteValueUnchanged) {
    // A command that wants clean bytes puts its terminal in raw mode itself.
    auto port = start("stty raw -echo && echo ok && exec cat", nullptr);
    ASSERT_TRUE(port);
    ASSERT_EQ(testing::receive(*port, 3), "ok\n");
    std::string bytes = testing::all_bytes();
    testing::send_all(*port, bytes);
    EXPECT_EQ(testing::receive(*port, bytes.size()), bytes);
}

TEST(ExecPort, LentRunsGiveTheBytesInOrderAndKeepWhatIsNotTaken) {
    auto port = start("stty raw -echo && printf abcdef && exec sleep 5", nullptr);
    ASSERT_TRUE(port);
    std::string got;
    long deadline = testing::now_ms() + 5000;
    while (got.size() < 6 && testing::now_ms() < deadline) {
        std::span<const uint8_t> run = port->peek();
        if (run.empty()) {
            testing::wait_port(*port, 100);
            continue;
        }
        got.push_back(static_cast<char>(run[0]));
        port->consume(1);  // one of the run taken: the next one is still there
        if (run.size() > 1) got.push_back(static_cast<char>(testing::take_byte(*port)));
    }
    EXPECT_EQ(got, "abcdef");
    EXPECT_TRUE(port->peek().empty());
}

TEST(ExecPort, BreakInterruptsTheForegroundCommand) {
    Reports reports;
    // Short sleeps: a signal that comes before a sleep starts is seen after it ends.
    auto port =
        start("trap 'echo INT; exit' INT; echo ready; while :; do sleep 0.05; done", &reports);
    ASSERT_TRUE(port);
    // The command's terminal turns its line ends into CR LF, as any terminal does.
    ASSERT_EQ(testing::receive(*port, 7), "ready\r\n");
    long start_ms = testing::now_ms();
    port->send_break();
    EXPECT_EQ(testing::receive(*port, 5), "INT\r\n");
    EXPECT_LT(testing::now_ms() - start_ms, 4000);
}

TEST(ExecPort, PortVariablesAreKeptAsSet) {
    auto port = start("sleep 5", nullptr);
    ASSERT_TRUE(port);
    port->apply(testing::line_of(*port, 19200, 7, 2, 1, 0));
    LineSettings got = port->settings();
    EXPECT_EQ((std::vector<uint32_t>{got.rate, got.data_bits, got.stop_code, got.parity, got.flow}),
              (std::vector<uint32_t>{19200, 7, 2, 1, 0}));

    // Any rate; 0 keeps it.
    port->apply(testing::line_of(*port, 115200, 8, 1, 0, 2));
    EXPECT_EQ(port->settings().rate, 115200u);
    port->apply(testing::line_of(*port, 0, 8, 1, 0, 2));
    EXPECT_EQ(port->settings().rate, 115200u);

    LineSettings lines = port->settings();
    lines.dtr = true;
    lines.rts = false;
    port->apply(lines);
    EXPECT_TRUE(port->settings().dtr);
    EXPECT_FALSE(port->settings().rts);
}

TEST(ExecPort, CloseHangsUpEvenACommandThatIgnoresHangups) {
    auto port = start("trap '' HUP; echo ready; sleep 30", nullptr);
    ASSERT_TRUE(port);
    // The command's terminal turns its line ends into CR LF, as any terminal does.
    ASSERT_EQ(testing::receive(*port, 7), "ready\r\n");
    pid_t pid = port->child_pid();
    long start_ms = testing::now_ms();
    port.reset();
    EXPECT_LT(testing::now_ms() - start_ms, 3000);
    EXPECT_FALSE(process_exists(pid));
}

TEST(ExecPort, EmptyCommandIsAnError) {
    std::string error;
    EXPECT_FALSE(ExecPort::open("exec:", "", &error, nullptr));
    EXPECT_EQ(error, "exec:: no command given");
}

}  // namespace
}  // namespace wexla::posix
