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
    EXPECT_EQ(port->recv_byte(), -1);
    EXPECT_EQ(port->poll_fd(), -1);
    EXPECT_FALSE(port->wants_write());

    // The ended command is collected, by now or on a later wake-up; nothing is left behind.
    long deadline = testing::now_ms() + 3000;
    while (port->child_pid() > 0 && testing::now_ms() < deadline) testing::wait_port(*port, 100);
    EXPECT_EQ(port->child_pid(), -1);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(port->next_timer_ms(), -1);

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
        const uint8_t* run;
        int n = port->recv_peek(&run);
        ASSERT_GE(n, 0);
        if (n == 0) {
            testing::wait_port(*port, 100);
            continue;
        }
        got.push_back(static_cast<char>(run[0]));
        port->recv_consume(1);  // one of the run taken: the next one is still there
        if (n > 1) got.push_back(static_cast<char>(port->recv_byte()));
    }
    EXPECT_EQ(got, "abcdef");
    const uint8_t* run;
    EXPECT_EQ(port->recv_peek(&run), 0);
}

TEST(ExecPort, Entry6InterruptsTheForegroundCommand) {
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
    LineBlock set{{19200, 7, 2, 1, 0, 0}};
    port->line_params(1, set);
    LineBlock got;
    port->line_params(0, got);
    EXPECT_EQ((std::vector<uint16_t>(got.cell, got.cell + 5)),
              (std::vector<uint16_t>{19200, 7, 2, 1, 0}));

    // A rate beyond 16 bits is held by bit_rate, and the line block then reads 0.
    port->bit_rate(1, 115200);
    port->line_params(0, got);
    EXPECT_EQ(got.cell[0], 0);
    EXPECT_EQ(port->bit_rate(0, 0), 115200u);
    LineBlock keep_rate{{0, 8, 1, 0, 2, 0}};
    port->line_params(1, keep_rate);
    EXPECT_EQ(port->bit_rate(0, 0), 115200u);

    port->modem_lines(1, kDtrBit | 0x100);
    EXPECT_EQ(port->modem_lines(0, 0), kDtrBit);

    BufferBlock lent;
    lent.area[0] = {2048, 0x2C17, 0};
    lent.area[1] = {4096, 0x1C17, 0};
    port->buffer_config(1, lent);
    BufferBlock back;
    port->buffer_config(0, back);
    EXPECT_EQ(back.area[0].length, 2048);
    EXPECT_EQ(back.area[1].offset, 0x1C17);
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
