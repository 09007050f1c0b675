// Tests of the console on a pseudo-terminal: raw mode, keys, line mode, interrupts, waiting.
#include "platform/posix/posix_console.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

#include "platform/posix/poll_waiter.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/signals.h"

namespace wexla::posix {
namespace {

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct PosixConsolePty : ::testing::Test {
    int master = -1, slave = -1;
    void SetUp() override { ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
    void TearDown() override {
        close(master);
        close(slave);
    }
    termios settings() const {
        termios t{};
        tcgetattr(slave, &t);
        return t;
    }
    void type(const std::string& s) const {
        ASSERT_EQ(write(master, s.data(), s.size()), (ssize_t)s.size());
    }
    // What the terminal shows (the echo), collected until nothing more comes for a while.
    std::string screen() const {
        std::string out;
        char b[256];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 100) > 0) {
            ssize_t n = read(master, b, sizeof b);
            if (n <= 0) break;
            out.append(b, static_cast<size_t>(n));
        }
        return out;
    }
    // Types s once the terminal has gone into line mode.
    std::thread type_in_line_mode(std::string s) {
        return std::thread([this, s] {
            for (int i = 0; i < 500 && !(settings().c_lflag & ICANON); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            type(s);
        });
    }
};

TEST_F(PosixConsolePty, RawModeKeepsOnlyTheQuitKeyAndRestoresExactly) {
    termios before = settings();
    {
        PosixConsole con(slave);
        ASSERT_TRUE(con.is_terminal());
        ASSERT_EQ(con.enter_raw(), 0);
        termios raw = settings();
        EXPECT_FALSE(raw.c_lflag & (ECHO | ICANON | IEXTEN));
        EXPECT_TRUE(raw.c_lflag & ISIG);
        EXPECT_EQ(raw.c_cc[VINTR], _POSIX_VDISABLE);
        EXPECT_EQ(raw.c_cc[VSUSP], _POSIX_VDISABLE);
        EXPECT_EQ(raw.c_cc[VQUIT], before.c_cc[VQUIT]);
        EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL));
        EXPECT_TRUE(raw.c_oflag & OPOST);
        EXPECT_EQ(raw.c_oflag, before.c_oflag);
        con.restore();
        EXPECT_TRUE(same_settings(settings(), before));
        ASSERT_EQ(con.enter_raw(), 0);
    }  // the destructor restores too
    EXPECT_TRUE(same_settings(settings(), before));
}

TEST_F(PosixConsolePty, KeysArriveRawOneByteAtATime) {
    PosixConsole con(slave);
    EXPECT_EQ(con.poll_key(), -1);  // nothing typed: no wait, no key
    type(std::string("a\r\x03\x1a\x7f\xe9", 6));
    // Enter is 13, Ctrl+C and Ctrl+Z are plain bytes, high bytes come through unchanged.
    for (int want : {int{'a'}, 13, 3, 26, 0x7f, 0xe9}) EXPECT_EQ(con.read_key(), want);
    EXPECT_EQ(con.poll_key(), -1);
    EXPECT_EQ(screen(), "");  // no echo
    EXPECT_FALSE(con.ended());
}

TEST(PosixConsolePipe, EndOfInputEndsTheKeyboard) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], "xy\r\nz", 5), 5);
    close(p[1]);
    PosixConsole con(p[0]);
    EXPECT_FALSE(con.is_terminal());
    EXPECT_EQ(con.read_key(), 'x');
    char line[16];
    EXPECT_EQ(con.read_line_cooked(line, sizeof line), 1u);  // "y", CR LF as one line end
    EXPECT_EQ(line[0], 'y');
    EXPECT_EQ(con.poll_key(), 'z');
    EXPECT_FALSE(con.ended());
    EXPECT_EQ(con.read_key(), -1);
    EXPECT_TRUE(con.ended());
    EXPECT_EQ(con.poll_key(), -1);
    close(p[0]);
}

// The line mode is the terminal's own as it was at start: here a new pty's, which turns
// Enter into a line end and shows control keys in caret form. On a terminal that would keep
// Enter a carriage return, Enter still ends the line.
TEST_F(PosixConsolePty, LineModeIsTheTerminalsOwnSettings) {
    termios start = settings();
    struct Case {
        bool icrnl;
        std::string ahead, typed;
        size_t max;
        std::string line, echo;
    } cases[] = {
        {true, "", "hello\r", 16, "hello", "hello\r\n"},
        {true, "", "abcdef\r", 3, "abc", "abcdef\r\n"},  // the rest of a long line is dropped
        {true, "ab", "c\r", 16, "abc", "abc\r\n"},       // keys read ahead start the line
        {true, "xy\r", "", 16, "xy", "xy\r\n"},          // a whole line read ahead
        {true, "", "\x04", 16, "", ""},                  // Ctrl+D on the empty line accepts it
        {true, "", "a\x1b[Db\r", 16, "a\x1b[Db", "a^[[Db\r\n"},  // an arrow in caret form
        {false, "", "hello\r", 16, "hello", "hello\r\n"},
        {false, "xy\r", "", 16, "xy", "xy\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed + (c.icrnl ? "" : ", ICRNL off"));
        termios own = start;
        if (!c.icrnl) own.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
        ASSERT_EQ(tcsetattr(slave, TCSANOW, &own), 0);
        PosixConsole con(slave);
        ASSERT_EQ(con.enter_raw(), 0);
        termios raw = settings();
        if (!c.ahead.empty()) {
            type(c.ahead);
            pollfd p{slave, POLLIN, 0};
            ASSERT_EQ(poll(&p, 1, 1000), 1);
            con.absorb();  // read ahead in raw mode, not yet taken
            ASSERT_TRUE(con.key_waiting());
        }
        std::thread t;
        if (!c.typed.empty()) t = type_in_line_mode(c.typed);
        char buf[32];
        size_t n = con.read_line_cooked(buf, c.max);
        if (t.joinable()) t.join();
        EXPECT_EQ(std::string(buf, n), c.line);
        EXPECT_EQ(screen(), c.echo);
        EXPECT_TRUE(same_settings(settings(), raw));
        con.restore();
        EXPECT_TRUE(same_settings(settings(), own));
    }
}

TEST_F(PosixConsolePty, InterruptWakesTheBlockedReadWhichGoesOnAfterTheHook) {
    static volatile sig_atomic_t flag = 0, attention = 0;
    ASSERT_EQ(install_console_interrupt(&flag, &attention), 0);
    PosixConsole con(slave);
    int hooks = 0;
    con.set_interrupt_hook([&] {
        ++hooks;
        if (hooks == 1) type("k");
    });
    raise(SIGQUIT);  // recorded, not fatal
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(attention, 1);  // the engine's one flag, beside the record
    EXPECT_EQ(con.read_key(), 'k');
    EXPECT_EQ(hooks, 1);
    flag = 0;
}

TEST_F(PosixConsolePty, SuspendGivesTheTerminalBackAndIgnoresInterrupts) {
    termios before = settings();
    PosixConsole con(slave);
    ASSERT_EQ(con.enter_raw(), 0);
    con.suspend();
    EXPECT_TRUE(same_settings(settings(), before));
    struct sigaction sa {};
    sigaction(SIGINT, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    con.resume();
    EXPECT_TRUE(con.raw());
    EXPECT_FALSE(settings().c_lflag & ICANON);
    sigaction(SIGINT, nullptr, &sa);
    EXPECT_NE(sa.sa_handler, SIG_IGN);
}

// A driver on a pipe, recording what the waiter tells it.
struct PipeDriver : Driver {
    int fd = -1;
    bool write_wanted = false;
    int timer = -1;
    int ready = 0, readable = 0, writable = 0;
    LineSettings settings() override { return {}; }
    void apply(const LineSettings&) override {}
    void send_break() override {}
    std::span<const uint8_t> peek() override { return {}; }
    void consume(size_t) override {}
    void send(std::span<const uint8_t>) override {}
    void flush() override {}
    Readiness readiness() const override {
        Readiness r;
        r.fd = fd;
        r.events = Readiness::kRead | (write_wanted ? Readiness::kWrite : 0);
        r.timeout_ms = timer;
        return r;
    }
    void on_ready(unsigned events) override {
        ++ready;
        readable += (events & Readiness::kRead) != 0;
        writable += (events & Readiness::kWrite) != 0;
        timer = -1;
    }
    PortStatus status(bool = false) override { return {}; }
    int lend_line(int) override { return -1; }
};

TEST_F(PosixConsolePty, WaiterWakesForPortKeysAndTimerButNotTwiceForTheSameKeys) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    PosixConsole con(slave);
    ASSERT_EQ(con.enter_raw(), 0);
    PipeDriver d;
    Driver* driver = &d;
    PollWaiter w(&con, &driver);
    PosixClock clock;

    d.fd = p[0];
    ASSERT_EQ(write(p[1], "x", 1), 1);
    w.wait(-1);
    EXPECT_EQ(d.readable, 1);

    d.fd = p[1];
    d.write_wanted = true;
    w.wait(-1);
    EXPECT_EQ(d.writable, 1);

    d.fd = -1;
    d.timer = 0;
    w.wait(-1);
    EXPECT_EQ(d.ready, 3);  // the due timer

    type("q");
    w.wait(-1);
    EXPECT_TRUE(con.key_waiting());
    // The key is not taken: the next wait must not return at once for it.
    int64_t t0 = clock.monotonic_ms();
    w.wait(60);
    EXPECT_GE(clock.monotonic_ms() - t0, 40);
    EXPECT_EQ(con.poll_key(), 'q');
    close(p[0]);
    close(p[1]);
}

TEST_F(PosixConsolePty, ReadKeyServesThePortWhileItWaits) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    PosixConsole con(slave);
    struct Reader : PipeDriver {
        const PosixConsolePty* pty = nullptr;
        void on_ready(unsigned events) override {
            PipeDriver::on_ready(events);
            char b;
            if ((events & Readiness::kRead) && read(fd, &b, 1) == 1)
                pty->type("k");  // the port's byte, then a key
        }
    } d;
    d.fd = p[0];
    d.pty = this;
    Driver* driver = &d;
    PollWaiter w(&con, &driver);
    con.set_waiter(&w);
    ASSERT_EQ(write(p[1], "x", 1), 1);
    EXPECT_EQ(con.read_key(), 'k');
    EXPECT_EQ(d.readable, 1);
    close(p[0]);
    close(p[1]);
}

}  // namespace
}  // namespace wexla::posix
