// End-to-end tests of the terminal: the built program against real ports (a command on a
// pty, a pty slave whose master the test holds, a TCP peer), its capture log, its end by an
// interrupt, and its idle CPU use.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace {

using wexla::e2e::read_file;
using Clock = std::chrono::steady_clock;

// Appends what is ready on fd to *text; false at its end.
bool drain_into(int fd, std::string* text) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    text->append(buf, static_cast<size_t>(n));
    return true;
}

/// The program started in a directory of its own, with WEXLA pointing at the shipped
/// kernel.def and HOME at the directory, so nothing of the person running the tests is read.
class TerminalE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = wexla::e2e::make_temp_dir("terminal");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0) close(fd);
        wexla::e2e::remove_tree(dir_);
    }

    /// Starts the program with the port and the exec words given. Standard input, output
    /// and error are pipes the test holds (in_, out_, err_), unless a terminal fd is given:
    /// then all three are that terminal, which becomes the controlling one.
    void start(const std::string& port, const std::vector<std::string>& words,
               std::vector<std::string> env = {}, int terminal = -1) {
        auto s = wexla::e2e::start_wexla(dir_, port, words, env, terminal);
        ASSERT_GE(s.pid, 0);
        pid_ = s.pid;
        in_ = s.in;
        out_ = s.out;
        err_ = s.err;
    }

    /// Collects standard output and error until both end; then the exit code (128 + the
    /// signal for a signal), or -1 when that takes more than the time given.
    int finish(int seconds = 20) {
        auto end = Clock::now() + std::chrono::seconds(seconds);
        bool out_open = true, err_open = true;
        while (out_open || err_open) {
            pollfd p[2] = {{out_open ? out_ : -1, POLLIN, 0}, {err_open ? err_ : -1, POLLIN, 0}};
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0 || poll(p, 2, left) <= 0) return -1;
            if (p[0].revents && !drain_into(out_, &out_text_)) out_open = false;
            if (p[1].revents && !drain_into(err_, &err_text_)) err_open = false;
        }
        return wait_exit(end);
    }
    int wait_exit(Clock::time_point end) {
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (Clock::now() > end) return -1;
            usleep(5000);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    /// Reads fd until text has appeared in *seen (true) or 10 s passed.
    bool expect(int fd, std::string* seen, const std::string& text) {
        auto end = Clock::now() + std::chrono::seconds(10);
        while (seen->find(text) == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0 || poll(&p, 1, left) <= 0 || !drain_into(fd, seen)) {
                ADD_FAILURE() << "never seen: " << testing::PrintToString(text)
                              << "\nseen: " << testing::PrintToString(*seen);
                return false;
            }
        }
        return true;
    }
    /// CPU time the program used so far, in clock ticks.
    long cpu_ticks() {
        std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
        std::istringstream s(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && s >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        return utime + stime;
    }

    std::string dir_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string out_text_, err_text_;
};

const char kHost[] = WEXLA_SOURCE_DIR "/examples/host.sh";

TEST_F(TerminalE2E, DemoLoginOnACommandIsShownAndLogged) {
    std::string def = read_file(std::string(WEXLA_SOURCE_DIR) + "/examples/demo/wexla.def");
    ASSERT_FALSE(def.empty());
    std::ofstream(dir_ + "/wexla.def") << def;
    start(std::string("exec:sh ") + kHost, {"demo", "logout", "bye"},
          {"USER=tester", "DEMO_PASSWORD=secret"});
    close(in_);
    in_ = -1;
    EXPECT_EQ(finish(), 0);
    for (const char* text : {"login: tester\r\n", "Password: \r\n", "Hello, tester!\r\n",
                             "tester@demo$ count 3\r\n1\r\n2\r\n3\r\n", "Goodbye."}) {
        EXPECT_NE(out_text_.find(text), std::string::npos) << text << "\n" << out_text_;
    }
    EXPECT_EQ(out_text_.find("secret"), std::string::npos);  // the host did not echo it
    EXPECT_EQ(read_file(dir_ + "/demo-session.log"), out_text_);
    EXPECT_EQ(err_text_, "");
}

// A batch run against a command that has ended must not wait for ever for what can no
// longer come: a receive without time-out gives 0, a wait without one fails.
TEST_F(TerminalE2E, ScriptOnACommandThatHasEndedGoesOn) {
    std::ofstream(dir_ + "/wexla.def")
        << "code init end-code\ncode deinit end-code\n"
           ": r  0 receive dup if .\" line \" type else drop .\" zero\" then cr ;\n"
           ": w  switch case \" never\" leave wait ;\n";
    start("exec:printf 'one\\r\\n'", {"r", "r", "w"});
    close(in_);
    in_ = -1;
    EXPECT_EQ(finish(), 0);
    size_t line = out_text_.find("line one");
    EXPECT_NE(line, std::string::npos) << out_text_;
    EXPECT_NE(out_text_.find("zero", line), std::string::npos) << out_text_;
    EXPECT_NE(err_text_.find("port closed: the command ended"), std::string::npos) << err_text_;
    EXPECT_NE(err_text_.find("wait: port closed\n"), std::string::npos) << err_text_;
}

TEST_F(TerminalE2E, SetportDrivesTheSettingsOfAPtySlave) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::string name = ttyname(slave);
    // A pty keeps 8 data bits and no parity whatever it is asked; rate, stop bits and flow
    // control it keeps as set.
    start(name, {"19200 baud ! 3 stopbit ! 1 flow ! setport "
                 "\" one\\r\\n\" send 0 receive type "
                 "1152 cbaud ! 1 stopbit ! 2 flow ! setport "
                 "\" two\\r\\n\" send 0 receive type bye"});
    std::string seen;
    ASSERT_TRUE(expect(master, &seen, "one\r\n"));
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_iflag & IXON);
    ASSERT_EQ(write(master, "first\n", 6), 6);

    ASSERT_TRUE(expect(master, &seen, "two\r\n"));
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B115200);  // the rate above 16 bits, through cbaud
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_FALSE(t.c_iflag & IXON);
    ASSERT_EQ(write(master, "second\n", 7), 7);

    close(in_);
    in_ = -1;
    EXPECT_EQ(finish(), 0);
    EXPECT_NE(out_text_.find("firstsecond"), std::string::npos) << out_text_;
    close(master);
    close(slave);
}

// The README's line for a real device, run against a pty slave in place of /dev/ttyUSB0: the
// line is set to 115200 bit/s with no flow control, so a three-wire cable passes bytes.
TEST_F(TerminalE2E, ReadmeRealDeviceLineTurnsFlowControlOff) {
    std::string readme = read_file(std::string(WEXLA_SOURCE_DIR) + "/README.md");
    const std::string lead = "WEXLA_PORT=/dev/ttyUSB0 build/wexla '";
    size_t at = readme.find(lead);
    ASSERT_NE(at, std::string::npos);
    size_t from = at + lead.size();
    size_t end = readme.find('\'', from);
    ASSERT_NE(end, std::string::npos);
    std::string words = readme.substr(from, end - from);

    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    start(ttyname(slave), {words + " \" set\\r\\n\" send"});
    std::string seen;
    ASSERT_TRUE(expect(master, &seen, "set\r\n"));
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF));
    close(in_);
    in_ = -1;
    EXPECT_EQ(finish(), 0);
    close(master);
    close(slave);
}

TEST_F(TerminalE2E, CaptureLogKeepsEveryByteATcpPeerSent) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    std::string port = "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    // NUL bytes too: charmap keeps every byte value.
    start(port, {"1 charmap @ c! 0 console ! \" capture.log\" log"});
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    close(listener);

    std::string data(1 << 20, '\0');
    std::mt19937 rng(2024);
    for (char& c : data) c = static_cast<char>(rng());
    for (size_t sent = 0; sent < data.size();) {
        ssize_t n = write(peer, data.data() + sent, data.size() - sent);
        ASSERT_GT(n, 0);
        sent += static_cast<size_t>(n);
    }
    close(peer);

    // The peer is gone; once the log holds everything, the end of the keyboard ends the run.
    std::string log = dir_ + "/capture.log";
    auto end = Clock::now() + std::chrono::seconds(30);
    struct stat st {};
    while ((stat(log.c_str(), &st) != 0 || st.st_size < static_cast<off_t>(data.size())) &&
           Clock::now() < end)
        usleep(20000);
    close(in_);
    in_ = -1;
    EXPECT_EQ(finish(), 0);
    std::string got = read_file(log);
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    EXPECT_EQ(out_text_, "");
}

// Standard output a pipe (fully buffered) and the capture log buffered: what has arrived is
// on the pipe and in the file as soon as the program waits, and a typed line reaches the
// command while nothing else comes in.
TEST_F(TerminalE2E, ThroughAPipeTextShowsAndIsLoggedAsItArrivesAndKeysGoOut) {
    start("exec:printf 'login: '; read name; printf 'hello %s\\n' \"$name\"; sleep 60",
          {"\" capture.log\" log"});
    std::string seen;
    ASSERT_TRUE(expect(out_, &seen, "login: "));  // no line end, and the program still runs
    std::string log = dir_ + "/capture.log";
    auto end = Clock::now() + std::chrono::seconds(10);
    while (read_file(log) != "login: " && Clock::now() < end) usleep(10000);
    EXPECT_EQ(read_file(log), "login: ");

    ASSERT_EQ(write(in_, "joe\r", 4), 4);
    ASSERT_TRUE(expect(out_, &seen, "hello joe"));
    end = Clock::now() + std::chrono::seconds(10);
    while (read_file(log).find("hello joe") == std::string::npos && Clock::now() < end)
        usleep(10000);
    EXPECT_NE(read_file(log).find("hello joe"), std::string::npos) << read_file(log);
}

// The two ways to wait: the terminal loop on a quiet port, and a script's wait construct.
const std::vector<std::string> kIdleLoop = {};
const std::vector<std::string> kIdleWait = {": w switch case \" never\" leave wait ; w"};

TEST_F(TerminalE2E, WaitingUsesNoCpu) {
    for (const auto& words : {kIdleLoop, kIdleWait}) {
        SCOPED_TRACE(words.empty() ? "terminal loop" : "wait");
        start("exec:sleep 60", words);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past start-up
        long before = cpu_ticks();
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        long used = cpu_ticks() - before;
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // Well under 1% of a core: at most one tick in two seconds.
        EXPECT_LE(used, 1) << used << " ticks in " << seconds << " s";
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        for (int* fd : {&in_, &out_, &err_}) {
            close(*fd);
            *fd = -1;
        }
    }
}

// The line editor waits for a key while a received byte waits on the port (where it stays
// until the line is done): it sleeps, on the command line, in inputs and at the forth prompt.
TEST_F(TerminalE2E, LineEditorWaitingBesideAReceivedByteUsesNoCpu) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        const char* keys;
    } cases[] = {
        {"command line", kIdleLoop, "\x1d"},
        {"inputs", {"inputs drop"}, ""},
        {"forth prompt", {"forth"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        start("exec:sleep 1; printf x; exec sleep 60", c.words, {}, slave);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ssize_t n = static_cast<ssize_t>(std::strlen(c.keys));
        ASSERT_EQ(write(master, c.keys, static_cast<size_t>(n)), n);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the byte has come
        long before = cpu_ticks();
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        long used = cpu_ticks() - before;
        double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // Under 1% of a core: at most two ticks in three seconds.
        EXPECT_LE(used, 2) << used << " ticks in " << seconds << " s";
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        close(master);
        close(slave);
        for (int* fd : {&in_, &out_, &err_}) {
            close(*fd);
            *fd = -1;
        }
    }
}

// Waits until the terminal is in raw mode, which says that the driver is open.
bool raw_mode_on(int slave) {
    termios now{};
    for (int i = 0; i < 1000; ++i) {
        if (tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON)) return true;
        usleep(5000);
    }
    return false;
}

// The process ids of pid's children.
std::vector<pid_t> children_of(pid_t pid) {
    std::istringstream s(
        read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> v;
    for (pid_t c; s >> c;) v.push_back(c);
    return v;
}

// Whether the process is gone (or a zombie waiting for its parent), within 5 s.
bool ends_soon(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z')) return true;
        usleep(10000);
    }
    return false;
}

// Every signal that ends the program on its own puts the terminal back first, and the program
// still dies of it (exit status 128 + n). Each of them ends a program system is running (which
// would otherwise go on with parent 1).
TEST_F(TerminalE2E, FatalSignalsGiveTheTerminalBackAndEndWithTheSignal) {
    struct Case {
        int sig;
        bool with_child;    // a program run by system is running at the time
        bool ignores_term;  // and it ignores SIGTERM
    } cases[] = {{SIGPIPE, false, false}, {SIGUSR1, false, false}, {SIGALRM, false, false},
                 {SIGXCPU, false, false}, {SIGABRT, false, false}, {SIGTERM, false, false},
                 {SIGHUP, false, false},  {SIGTERM, true, false},  {SIGHUP, true, false},
                 {SIGUSR1, true, false},  {SIGPIPE, true, false},  {SIGALRM, true, false},
                 {SIGABRT, true, false},  {SIGUSR1, true, true},   {SIGABRT, true, true}};
    wexla::e2e::write_file(dir_ + "/stubborn.sh", "trap '' TERM HUP; exec sleep 30\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.with_child ? " with a child" : "") +
                     (c.ignores_term ? " that ignores SIGTERM" : ""));
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios before{};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        std::vector<std::string> words = {};
        if (c.with_child)
            words = {c.ignores_term ? "\" sh stubborn.sh\" system" : "\" sleep 30\" system"};
        // With the child, the keyboard is a pipe: a program that leads the session of its
        // terminal takes the foreground group with it when it ends, and in real use the
        // shell leads it.
        start("exec:sleep 60", words, {}, c.with_child ? -1 : slave);
        // The terminal is raw while the program waits.
        if (!c.with_child) {
            ASSERT_TRUE(raw_mode_on(slave));
        }
        pid_t child = -1;
        for (int i = 0; c.with_child && child < 0 && i < 500; ++i) {
            for (pid_t p : children_of(pid_)) {
                std::string cmd = read_file("/proc/" + std::to_string(p) + "/cmdline");
                if (cmd.rfind("sleep", 0) == 0 && cmd.find("30") != std::string::npos) child = p;
            }
            usleep(10000);
        }
        if (c.with_child) {
            ASSERT_GT(child, 0) << "the system child never started";
        }
        kill(pid_, c.sig);
        EXPECT_EQ(wait_exit(Clock::now() + std::chrono::seconds(10)), 128 + c.sig);
        if (c.with_child) {
            EXPECT_TRUE(ends_soon(child)) << "the system child runs on";
        }
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        if (child > 0) kill(child, SIGKILL);
        close(master);
        close(slave);
        for (int* fd : {&in_, &out_, &err_}) {
            close(*fd);
            *fd = -1;
        }
    }
}

// Asked to end from outside while the close still sends what the script queued, the program
// says how much of it is lost, as Ctrl+C and the quit key make it say, then dies of the signal.
TEST_F(TerminalE2E, EndedFromOutsideWhileSendingAtTheEndSaysWhatIsDropped) {
    const int queued = 10 * 100 * 64;
    const std::string script = ": go 10 0 do 100 0 do \" " + std::string(63, 'A') +
                               "\" send 10 csend loop loop ; go \" queued\" type cr bye";
    for (int sig : {SIGTERM, SIGHUP, SIGUSR1, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        // The command never reads: its pty takes a few kilobytes, the rest stays queued.
        start("exec:sleep 60", {script});
        std::string seen;
        ASSERT_TRUE(expect(out_, &seen, "queued"));
        usleep(300000);
        kill(pid_, sig);
        EXPECT_EQ(finish(), 128 + sig);
        std::string said = " queued bytes dropped: ended by SIG" + std::string(sigabbrev_np(sig));
        size_t at = err_text_.find(said);
        ASSERT_NE(at, std::string::npos) << err_text_;
        size_t digits = err_text_.find_last_not_of("0123456789", at - 1) + 1;
        ASSERT_LT(digits, at) << err_text_;
        int dropped = std::stoi(err_text_.substr(digits, at - digits));
        EXPECT_GT(dropped, 0);
        EXPECT_LE(dropped, queued);
        for (int* fd : {&in_, &out_, &err_}) {
            close(*fd);
            *fd = -1;
        }
        err_text_.clear();
        out_text_.clear();
    }
}

// Asked to end from outside while a script computes (it never blocks, so nothing has been
// written out since the wait), the program first writes out what its log gathered, then dies
// of the signal.
TEST_F(TerminalE2E, EndedFromOutsideTheLogKeepsWhatCame) {
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        std::string log = dir_ + "/t.log";
        unlink(log.c_str());
        start("exec:echo ready; sleep 60",
              {"0 console ! \" t.log\" log : w switch case \" ready\" leave wait ; "
               ": spin begin 0 end ; w status spin"});
        // The status line comes once the wait has matched; then the script computes.
        std::string seen;
        ASSERT_TRUE(expect(err_, &seen, "Baud="));
        usleep(100000);
        kill(pid_, sig);
        EXPECT_EQ(wait_exit(Clock::now() + std::chrono::seconds(10)), 128 + sig);
        EXPECT_NE(read_file(log).find("ready"), std::string::npos);
        for (int* fd : {&in_, &out_, &err_}) {
            close(*fd);
            *fd = -1;
        }
    }
}

// The exit status of each way the program ends, measured, and what the manual page says.
TEST_F(TerminalE2E, ExitStatusIsWhatTheManualPageSays) {
    std::string page = read_file(WEXLA_SOURCE_DIR "/man/wexla.1");
    size_t from = page.find(".SH EXIT STATUS"), to = page.find(".SH EXAMPLES");
    ASSERT_LT(from, to);
    std::string status = page.substr(from, to - from);
    struct Case {
        const char* name;
        std::vector<std::string> words;
        const char* keys;  // typed on a terminal; nullptr: the keyboard is a pipe
        int sig;           // sent once the port is open, else 0
        int code;
        std::string documented;
    } cases[] = {
        {"end of the keyboard", {}, nullptr, 0, 0, ".TP\n.B 0\n"},
        {"bye", {"bye"}, nullptr, 0, 0, ".TP\n.B 0\n"},
        {"quit key", {}, "\x1c", 0, 3, ".TP\n.B 3\n"},
        {"SIGINT", {}, nullptr, SIGINT, 3, ".TP\n.B 3\n"},
        {"SIGTERM", {}, nullptr, SIGTERM, 143, "143 for SIGTERM"},
        {"SIGHUP", {}, nullptr, SIGHUP, 129, "129 for SIGHUP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(status.find(c.documented), std::string::npos) << c.documented;
        int master = -1, slave = -1;
        if (c.keys) {
            ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        }
        std::vector<std::string> words = c.words;
        if (c.sig) words = {"status"};  // says when the port is open
        start("exec:sleep 60", words, {}, slave);
        int code = -1;
        if (c.keys) {
            ASSERT_TRUE(raw_mode_on(slave));
            ssize_t n = static_cast<ssize_t>(std::strlen(c.keys));
            ASSERT_EQ(write(master, c.keys, static_cast<size_t>(n)), n);
            code = wait_exit(Clock::now() + std::chrono::seconds(10));
        } else if (c.sig) {
            std::string seen;
            ASSERT_TRUE(expect(err_, &seen, "Baud="));
            kill(pid_, c.sig);
            code = wait_exit(Clock::now() + std::chrono::seconds(10));
        } else {
            close(in_);
            in_ = -1;
            code = finish();
        }
        EXPECT_EQ(code, c.code);
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
        for (int* fd : {&in_, &out_, &err_}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }
}

// A command that ends right after printing: its last bytes are on the screen and in the log
// before the notice, which starts a line of its own.
TEST_F(TerminalE2E, CloseNoticeComesAfterTheLastBytesReceived) {
    const std::string log_words = "\" close.log\" log";
    // The command's pty turns its line end into CR LF; the test's terminal passes bytes as
    // they are written.
    const std::string port = "exec:printf 'first\\nlast line'";
    const std::string notice = "wexla: " + port + ": port closed: the command ended\n";
    struct Case {
        const char* name;
        std::vector<std::string> words;
    } cases[] = {
        {"terminal loop", {log_words}},
        {"wait", {log_words + " : w switch case \" never\" leave wait ; w"}},
    };
    for (const Case& c : cases) {
        // The race is lost most of the time without the ordering; three runs make it certain.
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(run));
            std::remove((dir_ + "/close.log").c_str());
            int master = -1, slave = -1;
            ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
            termios raw{};
            ASSERT_EQ(tcgetattr(slave, &raw), 0);
            raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
            start(port, c.words, {}, slave);
            std::string screen;
            EXPECT_TRUE(expect(master, &screen, notice));
            EXPECT_NE(screen.find("first\r\nlast line\n" + notice), std::string::npos)
                << testing::PrintToString(screen);
            // The program goes on; the log already holds what was shown before the notice.
            EXPECT_EQ(read_file(dir_ + "/close.log"), "first\r\nlast line");
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            close(master);
            close(slave);
            for (int* fd : {&in_, &out_, &err_}) {
                close(*fd);
                *fd = -1;
            }
        }
    }
}

TEST_F(TerminalE2E, InterruptEndsWithCodeThreeAndTheTerminalBack) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        bool typed;  // the quit key on the terminal, else SIGINT
    } cases[] = {
        {"SIGINT in the terminal loop", kIdleLoop, false},
        {"SIGINT in a wait", kIdleWait, false},
        {"quit key in a wait", kIdleWait, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios before{};
        ASSERT_EQ(tcgetattr(slave, &before), 0);
        start("exec:sleep 60", c.words, {}, slave);
        // Raw mode on the terminal says that the driver is open.
        termios now{};
        for (int i = 0; i < 1000; ++i) {
            tcgetattr(slave, &now);
            if (!(now.c_lflag & ICANON)) break;
            usleep(5000);
        }
        ASSERT_FALSE(now.c_lflag & ICANON);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (c.typed)
            ASSERT_EQ(write(master, "\x1c", 1), 1);
        else
            kill(pid_, SIGINT);
        std::string screen;
        EXPECT_TRUE(expect(master, &screen, "wexla: ^C abort..."));
        EXPECT_EQ(wait_exit(Clock::now() + std::chrono::seconds(10)), 3);
        termios after{};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
        close(master);
        close(slave);
        for (int* fd : {&in_, &out_, &err_}) {
            close(*fd);
            *fd = -1;
        }
    }
}

}  // namespace
