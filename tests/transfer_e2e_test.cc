// End-to-end tests of moving files: the built program runs sz, rz and the other lrzsz
// programs on its port against lrzsz on the far side, on exec:, on a pty device whose far end
// the test relays to the far program, and on telnet: through ser2net; a transfer cancelled
// with Ctrl+C; the terminal's automatic ZMODEM receive.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "testing/ser2net.h"

namespace {

using Clock = std::chrono::steady_clock;
using wexla::e2e::read_file;
using wexla::e2e::write_file;

bool have_lrzsz() { return std::system("command -v sz rz sb rb sx rx >/dev/null 2>&1") == 0; }

int ms_left(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// The files every transfer moves: empty, one byte, 300 KB of random bytes holding every byte
// value (0xFF among them, which telnet must double, and the ZMODEM escapes), a name with
// blanks.
struct TestFile {
    std::string name, content;
};

std::vector<TestFile> test_files() {
    std::mt19937 gen(20261220);
    std::string random(300 * 1024, '\0');
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>(i < 256 ? i : gen() & 0xFF);
    std::string spaced(5000, '\0');
    for (char& c : spaced) c = static_cast<char>(gen() & 0xFF);
    return {{"empty.bin", ""},
            {"one.bin", "\x18"},
            {"random.bin", random},
            {"name with spaces.bin", spaced}};
}

/// A test's directories: near/ is the program's, far/ the far program's.
class TransferE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_lrzsz()) GTEST_SKIP() << "lrzsz (sz, rz, sb, rb, sx, rx) is not installed";
        dir_ = wexla::e2e::make_temp_dir("transfer");
        ASSERT_FALSE(dir_.empty());
        near_ = dir_ + "/near";
        far_ = dir_ + "/far";
        ASSERT_EQ(mkdir(near_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(far_.c_str(), 0755), 0);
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

    void put_files(const std::string& where) {
        for (const TestFile& f : test_files()) write_file(where + "/" + f.name, f.content);
    }
    void expect_files(const std::string& where) {
        for (const TestFile& f : test_files()) {
            SCOPED_TRACE(f.name);
            std::string got = read_file(where + "/" + f.name);
            EXPECT_EQ(got.size(), f.content.size());
            EXPECT_TRUE(got == f.content);
        }
    }

    /// Starts the program in near/ with the port and the words; stdin a pipe kept open, or
    /// the terminal given (the messages too with errors_to_terminal).
    void start(const std::string& port, const std::vector<std::string>& words,
               const std::vector<std::string>& env = {}, int terminal = -1,
               bool errors_to_terminal = false) {
        auto s = wexla::e2e::start_wexla(near_, port, words, env, terminal, errors_to_terminal);
        ASSERT_GE(s.pid, 0);
        pid_ = s.pid;
        in_ = s.in;
        out_ = s.out;
        err_ = s.err;
        if (terminal >= 0) {
            close(in_);
            close(out_);
            in_ = out_ = -1;
        }
    }
    /// Reads the output and the messages until text is in the output (true), the output
    /// ends or the seconds pass.
    bool await_output(const std::string& text, int seconds = 60) {
        auto end = Clock::now() + std::chrono::seconds(seconds);
        while (out_text_.find(text) == std::string::npos) {
            if (!read_some(end)) return false;
        }
        return true;
    }
    /// Ends the keyboard, reads everything and gives the exit code, or -1 after 60 s.
    int finish() {
        if (in_ >= 0) close(in_);
        in_ = -1;
        auto end = Clock::now() + std::chrono::seconds(60);
        while ((out_ >= 0 || err_ >= 0) && read_some(end)) {
        }
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (Clock::now() > end) return -1;
            usleep(5000);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    bool read_some(Clock::time_point end) {
        pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        if (out_ < 0 && err_ < 0) return false;
        int left = ms_left(end);
        if (left <= 0 || poll(p, 2, left) <= 0) return false;
        int* fds[2] = {&out_, &err_};
        std::string* text[2] = {&out_text_, &err_text_};
        for (int i = 0; i < 2; ++i) {
            if (*fds[i] < 0 || !p[i].revents) continue;
            char buf[65536];
            ssize_t n = read(*fds[i], buf, sizeof buf);
            if (n > 0) {
                text[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(*fds[i]);
                *fds[i] = -1;
            }
        }
        return true;
    }
    /// Reads the file until it holds size bytes, at most the seconds given, reading the
    /// output meanwhile; what the file holds then.
    std::string await_file(const std::string& path, size_t size, int seconds) {
        auto end = Clock::now() + std::chrono::seconds(seconds);
        std::string got = read_file(path);
        while (got.size() < size && Clock::now() < end) {
            read_some(std::min(end, Clock::now() + std::chrono::milliseconds(20)));
            got = read_file(path);
        }
        return got;
    }
    /// The process id of the program's child named name (its comm), or -1.
    pid_t child_named(const std::string& name) const {
        std::istringstream list(read_file("/proc/" + std::to_string(pid_) + "/task/" +
                                          std::to_string(pid_) + "/children"));
        for (pid_t child; list >> child;)
            if (read_file("/proc/" + std::to_string(child) + "/comm") == name + "\n") return child;
        return -1;
    }
    /// Waits at most 20 s for that child; -1 when it never came.
    pid_t await_child(const std::string& name) const {
        auto end = Clock::now() + std::chrono::seconds(20);
        pid_t child;
        while ((child = child_named(name)) < 0 && Clock::now() < end) usleep(10000);
        return child;
    }
    std::string context() const {
        // The ends: lrzsz's progress lines make the messages long.
        auto tail = [](const std::string& s) {
            return s.size() > 1500 ? s.substr(s.size() - 1500) : s;
        };
        return "out: " + testing::PrintToString(tail(out_text_)) +
               "\nerr: " + testing::PrintToString(tail(err_text_));
    }

    std::string dir_, near_, far_;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    std::string out_text_, err_text_;
};

// The far side's command for an exec: port, run in the program's directory.
std::string in_far(const std::string& command) { return "exec:cd ../far && " + command; }

// Words that send each test file by its own sz, printing each result; the name with blanks
// is given as the whole text.
const char kSendAll[] =
    "\" empty.bin one.bin\" sz . \" random.bin\" sz . \" name with spaces.bin\" sz .";
// Three batches the far rz takes, then a line after the last transfer.
const char kFarReceivesThree[] = "rz -q && rz -q && rz -q && sleep 0.5 && echo after-transfer";

TEST_F(TransferE2E, ExecSendsAndReceivesEveryFileByteForByte) {
    put_files(near_);
    start(in_far(kFarReceivesThree), {kSendAll, "\" after-transfer\" 30 waitfor . bye"});
    ASSERT_EQ(finish(), 0) << context();
    // Each sz ended well, and the far end's later bytes reached the screen.
    EXPECT_EQ(out_text_.rfind("0 0 0 ", 0), 0u) << context();
    EXPECT_NE(out_text_.find("after-transfer1 "), std::string::npos) << context();
    expect_files(far_);

    // The other way: the far sz sends the four files, rz here takes them all.
    put_files(far_);
    for (const TestFile& f : test_files()) unlink((near_ + "/" + f.name).c_str());
    out_text_.clear();
    err_text_.clear();
    start(in_far("sz -q empty.bin one.bin random.bin 'name with spaces.bin'"), {"rz . bye"});
    ASSERT_EQ(finish(), 0) << context();
    EXPECT_NE(out_text_.find("0 "), std::string::npos) << context();
    expect_files(near_);
}

// A session recorded while a file goes over holds what came before and after the transfer,
// and nothing of the transfer itself.
// At the terminal's command line: the names asked for with the line editor, the program's
// end said as picocom says it, and the terminal going on.
TEST_F(TransferE2E, CommandLineWordsAskForTheNamesAndSayTheExitStatus) {
    put_files(near_);
    start(in_far("rz -q && sleep 0.5 && echo after-send"), {});
    std::string keys = "\x1dsend-files\rone.bin random.bin\r";
    ASSERT_EQ(write(in_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    ASSERT_TRUE(await_output("after-send")) << context();
    ASSERT_EQ(finish(), 0) << context();
    size_t asked = out_text_.find("*** files to send: one.bin random.bin\n");
    ASSERT_NE(asked, std::string::npos) << context();
    EXPECT_NE(out_text_.find("*** exit status 0\n", asked), std::string::npos) << context();
    for (const TestFile& f : test_files()) {
        if (f.name != "one.bin" && f.name != "random.bin") continue;
        EXPECT_TRUE(read_file(far_ + "/" + f.name) == f.content) << f.name;
    }

    // The other way; and a transfer that fails says so.
    out_text_.clear();
    err_text_.clear();
    // The far sz starts on a line typed first, so that rz is there for its first bytes.
    start(in_far("stty -echo; read -r go; sz -q one.bin; sleep 3"), {});
    unlink((near_ + "/one.bin").c_str());
    keys = "go\r\x1dreceive-files\r";
    ASSERT_EQ(write(in_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    ASSERT_TRUE(await_output("*** exit status ")) << context();
    EXPECT_NE(out_text_.find("*** receiving\n*** exit status 0\n"), std::string::npos) << context();
    EXPECT_TRUE(read_file(near_ + "/one.bin") == read_file(far_ + "/one.bin"));
    keys = "\x1dsend-files\rno-such.bin\r";
    ASSERT_EQ(write(in_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    ASSERT_TRUE(await_output("*** files to send: no-such.bin\n")) << context();
    ASSERT_EQ(finish(), 0) << context();
    size_t failed = out_text_.find("*** exit status ", out_text_.find("no-such.bin"));
    ASSERT_NE(failed, std::string::npos) << context();
    EXPECT_NE(out_text_.substr(failed, 18), "*** exit status 0\n") << context();
}

TEST_F(TransferE2E, ARecordingLeavesTheTransferOut) {
    write_file(near_ + "/one.bin", std::string(20000, 'Z'));
    start(in_far("echo before; rz -q && sleep 0.5 && echo after-transfer"),
          {"\" s.rec\" record \" before\" 10 waitfor drop \" one.bin\" sz . "
           "\" after-transfer\" 30 waitfor . end-record bye"});
    ASSERT_EQ(finish(), 0) << context();
    EXPECT_EQ(read_file(far_ + "/one.bin"), std::string(20000, 'Z'));
    std::string session = read_file(near_ + "/s.rec");
    EXPECT_NE(session.find("before"), std::string::npos) << session;
    EXPECT_NE(session.find("after-transfer"), std::string::npos) << session;
    EXPECT_EQ(session.find("ZZZZ"), std::string::npos) << "the file's bytes were recorded";
    EXPECT_EQ(session.find("B0000"), std::string::npos) << "the ZMODEM headers were recorded";
}

TEST_F(TransferE2E, MissingProgramsAreNamedAndNothingRuns) {
    // A PATH without lrzsz: each word says so and gives -1; the program goes on.
    start("exec:/bin/cat", {"\" x.bin\" sz . rz . rb . \" x\" rx . .\" goes-on\" bye"},
          {"PATH=" + dir_ + "/nothing"});
    ASSERT_EQ(finish(), 0) << context();
    EXPECT_EQ(err_text_,
              "sz: not found; install lrzsz\nrz: not found; install lrzsz\n"
              "rb: not found; install lrzsz\nrx: not found; install lrzsz\n")
        << context();
    EXPECT_NE(out_text_.find("-1 -1 -1 -1 goes-on"), std::string::npos) << context();
}

TEST_F(TransferE2E, PortrunGivesTheExitStatusAndKeepsEarlierBytesForTheScreen) {
    // The far end writes a line, then answers what portrun's command sends it. The line,
    // received before the command started, is shown; the command's own exchange is not.
    start("exec:stty raw -echo; echo early-line; read -r x; echo got-$x",
          {"\" early-line\" 10 waitfor drop",
           "\" echo ping; read -r y; test $y = got-ping && exit 7\" portrun . .\" done\" bye"});
    ASSERT_EQ(finish(), 0) << context();
    EXPECT_NE(out_text_.find("early-line"), std::string::npos) << context();
    EXPECT_EQ(out_text_.find("got-ping"), std::string::npos) << context();
    EXPECT_NE(out_text_.find("7 done"), std::string::npos) << context();
}

/// Runs command (through sh) with its standard input and output on a socket whose other end
/// a thread copies to and from fd, until the command ends; its exit code, -1 on a failure.
class FarRelay {
  public:
    /// With rate > 0, bytes from fd reach the command at about rate bytes a second.
    FarRelay(int fd, const std::string& dir, const std::string& command, int rate = 0)
        : fd_(fd), rate_(rate) {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            dup2(sv[1], 0);
            dup2(sv[1], 1);
            if (chdir(dir.c_str()) != 0) _exit(127);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(sv[1]);
        sock_ = sv[0];
        thread_ = std::thread([this] { copy(); });
    }
    ~FarRelay() { wait(); }
    /// Ends the command (and what it started) now.
    void stop() {
        if (pid_ > 0) kill(-pid_, SIGKILL);
    }
    int wait() {
        if (thread_.joinable()) thread_.join();
        if (sock_ >= 0) close(sock_);
        sock_ = -1;
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            rc_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
        }
        return rc_;
    }

  private:
    // Until the far program closes its end (it has ended), at most 120 s.
    void copy() {
        auto end = Clock::now() + std::chrono::seconds(120);
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {sock_, POLLIN, 0}};
            if (poll(p, 2, ms_left(end)) <= 0) return;
            if (p[1].revents) {
                char buf[65536];
                ssize_t n = read(sock_, buf, sizeof buf);
                if (n <= 0) return;
                if (!write_all(fd_, buf, static_cast<size_t>(n))) return;
            }
            if (p[0].revents & POLLIN) {
                char buf[65536];
                size_t want = rate_ > 0 ? std::min<size_t>(sizeof buf, rate_ / 50 + 1) : sizeof buf;
                ssize_t n = read(fd_, buf, want);
                if (n > 0 && !write_all(sock_, buf, static_cast<size_t>(n))) return;
                if (n > 0 && rate_ > 0) usleep(20000);
            }
            if (p[0].revents & (POLLHUP | POLLERR) && !(p[0].revents & POLLIN)) return;
        }
    }
    static bool write_all(int fd, const char* p, size_t n) {
        while (n > 0) {
            ssize_t w = write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    int fd_, rate_, sock_ = -1, rc_ = -1;
    pid_t pid_ = -1;
    std::thread thread_;
};

/// A pty pair in raw mode: the program opens the slave by its path, the test keeps the
/// master for the far program.
struct RawPty : wexla::e2e::PtyPair {
    RawPty() {
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
    }
};

TEST_F(TransferE2E, PtyDeviceSendsAndReceivesThroughTheFarRelay) {
    RawPty pty;
    ASSERT_FALSE(pty.path.empty());
    put_files(near_);
    {
        FarRelay far(pty.master, far_, "rz -q && rz -q && rz -q");
        start(pty.path, {kSendAll, "bye"});
        ASSERT_EQ(finish(), 0) << context();
        EXPECT_EQ(far.wait(), 0) << context();
    }
    EXPECT_NE(out_text_.find("0 0 0 "), std::string::npos) << context();
    expect_files(far_);

    put_files(far_);
    for (const TestFile& f : test_files()) unlink((near_ + "/" + f.name).c_str());
    out_text_.clear();
    err_text_.clear();
    {
        // A new line, so that nothing left of the first session is waiting on it. The far sz
        // starts once the program's rz is likely there, as a user starts them.
        RawPty pty;
        ASSERT_FALSE(pty.path.empty());
        FarRelay far(pty.master, far_,
                     "sleep 0.5; sz -q empty.bin one.bin random.bin 'name with spaces.bin'");
        start(pty.path, {"rz . bye"});
        ASSERT_EQ(finish(), 0) << context();
        EXPECT_EQ(far.wait(), 0) << context();
    }
    expect_files(near_);
}

/// A loopback listener for a tcp: port; the far program runs on the connection it accepts.
struct TcpFar {
    ~TcpFar() {
        if (conn >= 0) close(conn);
    }
    /// The connection the program made, waited for at most 20 s; -1 when none came.
    int accept_one() { return conn = listener.accept_one(20000); }
    wexla::e2e::TcpListener listener;
    std::string port = listener.fd >= 0 ? listener.port_value() : "";
    int conn = -1;
};

// YMODEM and XMODEM go block by block, on a tcp: port here. lrzsz flushes its terminal as it
// ends, and on a pty (an exec: port, or a pty as the device) that flush can take back its last
// answer before the other side has read it, which costs a time-out; on sockets nothing is lost.
TEST_F(TransferE2E, YmodemBothWaysOnTcp) {
    std::string spaced = "\xff" + std::string(100, '\x18');
    write_file(near_ + "/name with spaces.bin", spaced);
    {
        TcpFar tcp;
        ASSERT_FALSE(tcp.port.empty());
        start(tcp.port, {"\" name with spaces.bin\" sb . bye"});
        ASSERT_GE(tcp.accept_one(), 0);
        FarRelay far(tcp.conn, far_, "rb -q");
        ASSERT_EQ(finish(), 0) << context();
        EXPECT_EQ(far.wait(), 0) << context();
    }
    EXPECT_NE(out_text_.find("0 "), std::string::npos) << context();
    EXPECT_EQ(read_file(far_ + "/name with spaces.bin"), spaced);

    write_file(far_ + "/back.bin", "from the far end");
    out_text_.clear();
    err_text_.clear();
    {
        TcpFar tcp;
        start(tcp.port, {"rb . bye"});
        ASSERT_GE(tcp.accept_one(), 0);
        FarRelay far(tcp.conn, far_, "sb -q back.bin");
        ASSERT_EQ(finish(), 0) << context();
        EXPECT_EQ(far.wait(), 0) << context();
    }
    EXPECT_NE(out_text_.find("0 "), std::string::npos) << context();
    EXPECT_EQ(read_file(near_ + "/back.bin"), "from the far end");
}

TEST_F(TransferE2E, XmodemSendsOnTcp) {
    // XMODEM carries no name and pads the last block to 128 bytes with Ctrl+Z.
    std::string data(200, 'x');
    write_file(near_ + "/x.bin", data);
    {
        TcpFar tcp;
        ASSERT_FALSE(tcp.port.empty());
        start(tcp.port, {"\" x.bin\" sx . bye"});
        ASSERT_GE(tcp.accept_one(), 0);
        FarRelay far(tcp.conn, far_, "rx -q got.bin");
        ASSERT_EQ(finish(), 0) << context();
        EXPECT_EQ(far.wait(), 0) << context();
    }
    EXPECT_NE(out_text_.find("0 "), std::string::npos) << context();
    std::string got = read_file(far_ + "/got.bin");
    ASSERT_GE(got.size(), data.size());
    EXPECT_EQ(got.substr(0, data.size()), data);
    EXPECT_EQ(got.substr(data.size()), std::string(got.size() - data.size(), '\x1a'));
}

TEST_F(TransferE2E, TelnetThroughSer2netPassesEveryByteBothWays) {
    if (!wexla::fake::have_ser2net()) GTEST_SKIP() << "ser2net is not installed";
    RawPty pty;
    ASSERT_FALSE(pty.path.empty());
    wexla::fake::Ser2net server(pty.path, dir_);
    ASSERT_TRUE(server.ready) << "ser2net did not start";
    put_files(near_);
    {
        FarRelay far(pty.master, far_, "rz -q && rz -q && rz -q");
        start("telnet:" + server.address(), {kSendAll, "bye"});
        ASSERT_EQ(finish(), 0) << context();
        EXPECT_EQ(far.wait(), 0) << context();
    }
    EXPECT_NE(out_text_.find("0 0 0 "), std::string::npos) << context();
    expect_files(far_);

    put_files(far_);
    for (const TestFile& f : test_files()) unlink((near_ + "/" + f.name).c_str());
    out_text_.clear();
    err_text_.clear();
    {
        // A new line and server: nothing left of the first session waits on them.
        RawPty pty;
        ASSERT_FALSE(pty.path.empty());
        wexla::fake::Ser2net server(pty.path, dir_);
        ASSERT_TRUE(server.ready) << "ser2net did not start";
        FarRelay far(pty.master, far_,
                     "sleep 0.5; sz -q empty.bin one.bin random.bin 'name with spaces.bin'");
        start("telnet:" + server.address(), {"rz . bye"});
        ASSERT_EQ(finish(), 0) << context();
        EXPECT_EQ(far.wait(), 0) << context();
    }
    expect_files(near_);
}

TEST_F(TransferE2E, ZautoReceivesAtTheTerminalAndTheTerminalGoesOn) {
    // No script runs: the terminal sees the far sz start, rz takes the files, and the far
    // end's line a little later reaches the screen. (The far end sits on tcp: so that no pty
    // flush makes rz wait.)
    put_files(far_);
    TcpFar tcp;
    ASSERT_FALSE(tcp.port.empty());
    start(tcp.port, {"zauto on"});
    ASSERT_GE(tcp.accept_one(), 0);
    FarRelay far(tcp.conn, far_,
                 "sz -q empty.bin one.bin random.bin 'name with spaces.bin' && sleep 0.5 && "
                 "echo after-zauto");
    ASSERT_TRUE(await_output("after-zauto")) << context();
    EXPECT_EQ(far.wait(), 0) << context();
    ASSERT_EQ(finish(), 0) << context();
    expect_files(near_);
}

// What the far end sends right after its sz (a shell's prompt) is the terminal's and the
// script's, not rz's: here the sender's last "OO" and the next line arrive in one piece, which
// rz, reading ahead, would swallow. Both by zauto at the terminal and by the rz word.
TEST_F(TransferE2E, TheLineAfterATransferIsNotSwallowedByRz) {
    // sz's output passes a filter that holds a piece ending in "OO" back until the next one.
    const std::string far_command =
        "{ sz -q random.bin; echo after-transfer; } | perl -e '"
        "my $h = \"\"; while (sysread(STDIN, my $b, 65536)) { $b = $h . $b; $h = \"\";"
        " if ($b =~ /OO$/) { $h = $b; next } syswrite(STDOUT, $b) } syswrite(STDOUT, $h)'";
    const std::vector<std::string> word_lists[] = {
        {"zauto on"},
        {"rz .\" (rz)\" cr  switch case \" after-transfer\" .\" (seen)\" cr leave"
         "  timeout 10 .\" (lost)\" cr leave  wait bye"}};
    for (const std::vector<std::string>& words : word_lists) {
        SCOPED_TRACE(words[0]);
        put_files(far_);
        TcpFar tcp;
        ASSERT_FALSE(tcp.port.empty());
        out_text_.clear();
        err_text_.clear();
        start(tcp.port, words);
        ASSERT_GE(tcp.accept_one(), 0);
        FarRelay far(tcp.conn, far_, far_command);
        EXPECT_TRUE(await_output("after-transfer", 15)) << context();
        EXPECT_EQ(far.wait(), 0) << context();
        ASSERT_EQ(finish(), 0) << context();
        EXPECT_EQ(out_text_.find("(lost)"), std::string::npos) << context();
        const TestFile random = test_files()[2];
        EXPECT_TRUE(read_file(near_ + "/" + random.name) == random.content);
        std::remove((near_ + "/" + random.name).c_str());
    }
}

// The far end sends text that is no transfer, holding what starts one, and more after it:
// the terminal shows and logs every byte of it, in order, and goes on. A bare quote of the
// first bytes starts nothing; a whole request makes rz try, and when no sender answers it
// within a few seconds everything rz was given comes back.
TEST_F(TransferE2E, ZautoLeavesTextThatHoldsAStartWhole) {
    const std::string start5 =
        "**\x18"
        "B00";
    const std::string request = start5 + "000000000000\r\x8a\x11";
    std::string quoted;
    for (int i = 0; i < 500; ++i)
        quoted += "line " + std::to_string(i) + ": the start is " + start5 + " and goes on\n";
    // Random bytes (no NUL, which the terminal leaves out) with the first bytes here and there.
    std::mt19937 gen(20270102);
    std::string random(2 * 1024 * 1024, '\0');
    for (char& c : random) c = static_cast<char>(1 + gen() % 255);
    for (size_t at = 1000; at + start5.size() < random.size(); at += 65536)
        random.replace(at, start5.size(), start5);
    std::string asked = "before\n" + request + "\n";
    for (int i = 0; i < 50; ++i) asked += "after " + std::to_string(i) + "\n";
    struct Case {
        const char* name;
        std::string text;
        bool said;  // rz was tried and ended
    } cases[] = {
        {"quoted first bytes", quoted, false},
        {"random bytes", random, false},
        {"a whole request and no sender", asked, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(far_ + "/text", c.text);
        unlink((near_ + "/t.log").c_str());
        start(in_far("stty raw -echo; cat text; sleep 60"), {"zauto on \" t.log\" log"});
        std::string log = await_file(near_ + "/t.log", c.text.size(), 30);
        EXPECT_EQ(log.size(), c.text.size());
        EXPECT_TRUE(log == c.text) << context();
        kill(pid_, SIGTERM);
        finish();
        EXPECT_EQ(err_text_.find("rz: no transfer followed") != std::string::npos, c.said)
            << context();
        out_text_.clear();
        err_text_.clear();
    }
}

// Whether the process is gone, or a zombie nobody waits for, within the seconds given.
bool gone_within(pid_t pid, int seconds) {
    auto end = Clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t close = stat.rfind(')');
        if (stat.empty() || (close != std::string::npos && stat[close + 2] == 'Z')) return true;
        if (Clock::now() > end) return false;
        usleep(10000);
    }
}

// The far end goes while sz waits for its receiver: sz is ended and that is said, within 5 s,
// and the script goes on. (sz itself would try for minutes.)
TEST_F(TransferE2E, ATransferWhoseFarEndWentIsEndedAndSaid) {
    write_file(near_ + "/f.bin", std::string(1000, 'f'));
    const std::vector<std::string> words = {"\" f.bin\" sz . .\" goes-on\" bye"};
    // A replayed far end that expected something else hangs up at sz's first bytes.
    write_file(near_ + "/s.session", "wexla-session 1\n0 send \"hello\"\n100 end\n");
    for (const std::string kind : {"tcp", "exec", "replay"}) {
        SCOPED_TRACE(kind);
        TcpFar tcp;
        if (kind == "tcp") {
            ASSERT_FALSE(tcp.port.empty());
            start(tcp.port, words);
            ASSERT_GE(tcp.accept_one(), 0);
        } else if (kind == "exec") {
            start("exec:sleep 2", words);
        } else {
            start("replay:s.session", words);
        }
        // (The replayed far end hangs up at once: sz may have been ended already.)
        pid_t sz = kind == "replay" ? child_named("sz") : await_child("sz");
        if (kind != "replay") {
            ASSERT_GT(sz, 0) << context();
        }
        if (tcp.conn >= 0) {
            usleep(300000);
            close(tcp.conn);
            tcp.conn = -1;
        }
        // The command ends 2 s after the start; the connection now.
        auto gone = Clock::now();
        ASSERT_TRUE(await_output("goes-on", 10)) << context();
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gone);
        EXPECT_LT(took.count(), 5000);
        if (sz > 0) {
            EXPECT_TRUE(gone_within(sz, 1));
        }
        EXPECT_EQ(finish(), 0) << context();
        EXPECT_NE(err_text_.find("sz: ended, the far end is gone\n"), std::string::npos)
            << context();
        out_text_.clear();
        err_text_.clear();
    }
}

// Every signal that ends the program ends a running transfer first: no sz is left holding the
// device with parent 1 (on a device it has the line itself, so nothing else would end it).
// SIGINT from outside stops everything, as it does when no transfer runs.
TEST_F(TransferE2E, FatalSignalsLeaveNoTransferBehind) {
    write_file(near_ + "/f.bin", std::string(1000, 'f'));
    struct Case {
        int sig, code;
    } cases[] = {
        {SIGUSR1, 128 + SIGUSR1}, {SIGPIPE, 128 + SIGPIPE}, {SIGTERM, 128 + SIGTERM}, {SIGINT, 3}};
    for (const auto [sig, code] : cases) {
        SCOPED_TRACE(strsignal(sig));
        RawPty pty;  // the far end never answers: sz waits
        ASSERT_FALSE(pty.path.empty());
        start(pty.path, {"\" f.bin\" sz . .\" goes-on\" bye"});
        pid_t sz = await_child("sz");
        ASSERT_GT(sz, 0) << context();
        kill(pid_, sig);
        // The program's end, and then no sz.
        int status = 0;
        auto end = Clock::now() + std::chrono::seconds(10);
        while (waitpid(pid_, &status, WNOHANG) != pid_ && Clock::now() < end) usleep(5000);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), code);
        pid_ = -1;
        EXPECT_TRUE(gone_within(sz, 1)) << "sz runs on";
        if (!gone_within(sz, 0)) kill(sz, SIGKILL);
        for (int* fd : {&in_, &out_, &err_}) {
            close(*fd);
            *fd = -1;
        }
    }
}

// The program keeps the terminal while a transfer runs beside it: the transfer's messages
// reach the screen also where the terminal stops a writer in the background (tostop).
TEST_F(TransferE2E, TransferMessagesReachATerminalThatStopsBackgroundWriters) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    t.c_lflag |= TOSTOP;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);
    write_file(near_ + "/f.bin", std::string(20000, 'f'));
    start(in_far("rz -q"), {"\" f.bin\" sz . .\" sent\" bye"}, {}, slave, true);
    std::string screen;
    auto end = Clock::now() + std::chrono::seconds(20);
    while (screen.find("sent") == std::string::npos && Clock::now() < end)
        if (!wexla::e2e::read_ready(master, &screen, 100)) break;
    EXPECT_NE(screen.find("0 sent"), std::string::npos) << testing::PrintToString(screen);
    EXPECT_NE(screen.find("Bytes Sent"), std::string::npos) << testing::PrintToString(screen);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(read_file(far_ + "/f.bin"), std::string(20000, 'f'));
    close(master);
    close(slave);
}

// sz sends a large file to a far rz that takes it slowly. Ctrl+C twice in the data phase ends
// sz (whatever it does with the key) and the script goes on; the quit key ends sz and the
// program, as everywhere else.
TEST_F(TransferE2E, KeysStopATransferInItsDataPhase) {
    std::mt19937 gen(7);
    std::string big(4 * 1024 * 1024, '\0');
    for (char& c : big) c = static_cast<char>(gen());
    write_file(near_ + "/big.bin", big);
    struct Case {
        const char* name;
        std::string keys;
        int code;
        const char* shown;  // on the screen (the script went on), or nullptr
    } cases[] = {
        {"Ctrl+C twice", "\x03\x03", 0, "goes-on"},
        {"the quit key", "\x1c", 3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unlink((far_ + "/big.bin").c_str());
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        TcpFar tcp;
        ASSERT_FALSE(tcp.port.empty());
        start(tcp.port, {"\" big.bin\" sz . .\" goes-on\" bye"}, {}, slave);
        ASSERT_GE(tcp.accept_one(), 0);
        FarRelay far(tcp.conn, far_, "rz -q", 200 * 1024);
        pid_t sz = await_child("sz");
        ASSERT_GT(sz, 0);
        // The data phase: the far file grows.
        auto end = Clock::now() + std::chrono::seconds(20);
        while (read_file(far_ + "/big.bin").size() < 100000 && Clock::now() < end) usleep(10000);
        ASSERT_GE(read_file(far_ + "/big.bin").size(), 100000u);
        for (char k : c.keys) {
            ASSERT_EQ(write(master, &k, 1), 1);
            usleep(200000);
        }
        std::string screen;
        auto shown = [&] {
            wexla::e2e::read_ready(master, &screen, 10);
            return c.shown && screen.find(c.shown) != std::string::npos;
        };
        end = Clock::now() + std::chrono::seconds(8);
        while (c.shown && !shown() && Clock::now() < end) {
        }
        if (c.shown) {
            EXPECT_TRUE(shown()) << testing::PrintToString(screen);
        }
        EXPECT_TRUE(gone_within(sz, 5)) << "sz runs on";
        EXPECT_EQ(finish(), c.code) << testing::PrintToString(screen) << context();
        shown();
        EXPECT_EQ(screen.find("goes-on") != std::string::npos, c.shown != nullptr)
            << testing::PrintToString(screen);
        if (!c.shown) {
            EXPECT_NE(err_text_.find("^C abort..."), std::string::npos) << context();
        }
        EXPECT_LT(read_file(far_ + "/big.bin").size(), big.size());
        far.stop();
        far.wait();
        far.wait();
        close(master);
        close(slave);
    }
}

TEST_F(TransferE2E, CtrlCEndsTheTransferProgramNotTheProgram) {
    // The far end never answers, so sz waits; Ctrl+C on the program's terminal ends sz. The
    // terminal has its normal mode while sz runs, raw again after, and as it was at the end.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    tcgetattr(slave, &before);
    write_file(near_ + "/f.bin", "data");
    start("exec:sleep 60", {"\" f.bin\" sz . .\" goes-on\" 1 sleep .\" bye-now\" bye"}, {}, slave);
    // Wait for sz, a child of the program beside the port's command.
    std::string children =
        "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children";
    auto sz_runs = [&] {
        std::istringstream list(read_file(children));
        std::string child;
        while (list >> child)
            if (read_file("/proc/" + child + "/comm") == "sz\n") return true;
        return false;
    };
    auto end = Clock::now() + std::chrono::seconds(20);
    std::string screen;
    auto drain = [&] { wexla::e2e::read_ready(master, &screen, 0); };
    while (!sz_runs() && Clock::now() < end) usleep(10000);
    ASSERT_TRUE(sz_runs()) << "sz never started";
    usleep(300000);
    termios during{};
    tcgetattr(slave, &during);
    EXPECT_TRUE(during.c_lflag & ISIG);
    EXPECT_TRUE(during.c_lflag & ICANON);
    ASSERT_EQ(write(master, "\x03", 1), 1);
    while (screen.find("goes-on") == std::string::npos && Clock::now() < end) {
        drain();
        usleep(10000);
    }
    ASSERT_NE(screen.find("goes-on"), std::string::npos) << testing::PrintToString(screen);
    termios after{};
    tcgetattr(slave, &after);
    EXPECT_FALSE(after.c_lflag & ICANON);  // the program's own mode again
    EXPECT_FALSE(after.c_lflag & ECHO);
    // sz's result: not 0, as for a cancelled transfer.
    size_t at = screen.find(" goes-on");
    size_t digits = screen.find_last_not_of("0123456789", at - 1) + 1;
    ASSERT_LT(digits, at) << testing::PrintToString(screen);
    EXPECT_NE(std::stoi(screen.substr(digits, at - digits)), 0) << testing::PrintToString(screen);
    while (screen.find("bye-now") == std::string::npos && Clock::now() < end) {
        drain();
        usleep(10000);
    }
    EXPECT_EQ(finish(), 0) << context();
    termios at_end{};
    tcgetattr(slave, &at_end);
    EXPECT_EQ(at_end.c_lflag, before.c_lflag);
    EXPECT_EQ(at_end.c_iflag, before.c_iflag);
    EXPECT_EQ(at_end.c_oflag, before.c_oflag);
    close(master);
    close(slave);
}

}  // namespace
