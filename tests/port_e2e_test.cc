// End-to-end tests of the remote and the returning port: the built program on a telnet port
// served by ser2net with com-port control for a pty the test holds, and on a serial device
// path (a symlink to a pty slave) whose device goes away and comes back.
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
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "testing/ser2net.h"

namespace {

using Clock = std::chrono::steady_clock;
using wexla::e2e::read_file;
using wexla::fake::have_ser2net;
using wexla::fake::Ser2net;

int ms_left(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Appends what is ready on fd to *text; false at its end.
bool drain_into(int fd, std::string* text) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    text->append(buf, static_cast<size_t>(n));
    return true;
}

/// Reads fd into *seen until text appears after position from (true) or 10 s pass.
bool expect_text(int fd, std::string* seen, const std::string& text, size_t from = 0) {
    auto end = Clock::now() + std::chrono::seconds(10);
    while (seen->find(text, from) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        int left = ms_left(end);
        if (left <= 0 || poll(&p, 1, left) <= 0 || !drain_into(fd, seen)) {
            ADD_FAILURE() << "never seen: " << testing::PrintToString(text)
                          << "\nseen: " << testing::PrintToString(*seen);
            return false;
        }
    }
    return true;
}

// The far side of a serial line: the test keeps the master, and a slave descriptor to read
// the line's settings; the program (or ser2net) opens the slave by its path.
using Pty = wexla::e2e::PtyPair;

/// A TCP relay between the program and the server that keeps what passes each way, in the
/// order it passed, so the test sees the telnet commands on the wire.
class Relay {
  public:
    explicit Relay(int server_port) : server_port_(server_port) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe(stop_) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        if (thread_.joinable()) {
            if (write(stop_[1], "x", 1) != 1) ADD_FAILURE() << "relay not stopped";
            thread_.join();
        }
        for (int fd : {listener_, stop_[0], stop_[1]})
            if (fd >= 0) close(fd);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    /// What the program sent, and what the server sent after the program's first sending of
    /// marker (all of it when marker is empty); "" while the marker was not sent.
    std::pair<std::string, std::string> seen(const std::string& marker = "") {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string up, down;
        bool after = marker.empty();
        for (const auto& [from_program, bytes] : log_) {
            if (from_program) {
                up += bytes;
                if (!after && up.find(marker) != std::string::npos) after = true;
            } else if (after) {
                down += bytes;
            }
        }
        return {up, after ? down : ""};
    }

  private:
    void run() {
        pollfd a[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(a, 2, -1) <= 0 || !(a[0].revents & POLLIN)) return;
        int client = accept(listener_, nullptr, nullptr);
        int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        s.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        s.sin_port = htons(static_cast<uint16_t>(server_port_));
        if (client >= 0 && connect(server, reinterpret_cast<sockaddr*>(&s), sizeof s) == 0) {
            for (;;) {
                pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
                if (poll(p, 3, -1) <= 0 || p[2].revents) break;
                bool open = true;
                for (int i = 0; i < 2 && open; ++i) {
                    if (!p[i].revents) continue;
                    std::string bytes;
                    open = drain_into(p[i].fd, &bytes) &&
                           write(p[1 - i].fd, bytes.data(), bytes.size()) ==
                               static_cast<ssize_t>(bytes.size());
                    std::lock_guard<std::mutex> lock(mutex_);
                    log_.emplace_back(i == 0, bytes);
                }
                if (!open) break;
            }
        }
        if (client >= 0) close(client);
        close(server);
    }

    int server_port_, port_ = 0;
    int listener_ = -1, stop_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::pair<bool, std::string>> log_;
};

/// The program in a directory of its own, WEXLA at the shipped kernel, HOME at the directory.
/// Standard input and output are pipes the test holds, or a terminal it gives (then the
/// controlling one); standard error is always a pipe, for the messages and the status line.
class PortE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "wexla_port_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {in_, out_, err_})
            if (fd >= 0) close(fd);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    void start(const std::string& port, const std::vector<std::string>& words, int terminal = -1) {
        auto s = wexla::e2e::start_wexla(dir_, port, words, {}, terminal, false);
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
    void type(const std::string& keys) {
        ASSERT_EQ(write(in_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    /// Ends the keyboard, collects the rest of the output and messages, and gives the exit
    /// code (128 + the signal), or -1 after 20 s.
    int finish() {
        if (in_ >= 0) close(in_);
        in_ = -1;
        auto end = Clock::now() + std::chrono::seconds(20);
        while (out_ >= 0 || err_ >= 0) {
            pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            int left = ms_left(end);
            if (left <= 0 || poll(p, 2, left) <= 0) return -1;
            if (p[0].revents && !drain_into(out_, &out_text_)) {
                close(out_);
                out_ = -1;
            }
            if (p[1].revents && !drain_into(err_, &err_text_)) {
                close(err_);
                err_ = -1;
            }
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
    /// Waits until the program has read every key typed (true), at most 10 s.
    bool keys_taken() {
        for (int i = 0; i < 2000; ++i) {
            int left = 0;
            if (ioctl(in_, FIONREAD, &left) != 0) return false;
            if (left == 0) return true;
            usleep(5000);
        }
        return false;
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

class TelnetE2E : public PortE2E {
  protected:
    void SetUp() override {
        if (!have_ser2net()) GTEST_SKIP() << "ser2net is not installed";
        PortE2E::SetUp();
        ASSERT_FALSE(pty_.path.empty());
        server_ = std::make_unique<Ser2net>(pty_.path, dir_);
        ASSERT_TRUE(server_->ready) << "ser2net did not start";
    }
    void TearDown() override {
        server_.reset();
        PortE2E::TearDown();
    }

    Pty pty_;
    std::unique_ptr<Ser2net> server_;
};

TEST_F(TelnetE2E, SettingsAndEveryByteReachTheRemoteLine) {
    // charmap keeps NUL too, so what the far end sends is shown byte for byte.
    start("telnet:" + server_->address(),
          {"1 charmap @ c! 19200 baud ! 7 charlen ! 2 parity ! setport status "
           "255 csend 0 csend 255 csend 255 csend 13 csend 0 csend 65 csend"});
    std::string far;
    const std::string sent(
        "\xFF\x00\xFF\xFF\r\x00"
        "A",
        7);
    ASSERT_TRUE(expect_text(pty_.master, &far, sent));
    EXPECT_EQ(far, sent);
    // A pty keeps 8 data bits and no parity; its rate is the one the program asked for.
    EXPECT_EQ(pty_.speed(), static_cast<speed_t>(B19200));

    const std::string back(
        "far\xFF\x00\xFF\xFF\r\x00"
        "end\r\n",
        14);
    ASSERT_TRUE(pty_.write_all(back));
    ASSERT_TRUE(expect_text(out_, &out_text_, "end\r\n"));
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(out_text_, back);
    // The status line shows what the server confirmed.
    EXPECT_EQ(err_text_,
              "> Baud=19200 Char=7 Stop=1 Parity=even Flow=hard\n> Editmode=internal editor\n");
}

// The stop key on the empty command line sends a break. A pty has no break to show, so the
// test watches the wire: the com-port commands for break on and off go out, ser2net answers
// both, and the line still carries bytes afterwards.
TEST_F(TelnetE2E, StopKeyOnTheCommandLineSendsABreakTheServerAnswers) {
    Relay relay(server_->port);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    start("telnet:" + relay.address(), {}, slave);
    // Raw mode on the terminal says the port is open and the terminal loop runs.
    termios t{};
    for (int i = 0; i < 1000; ++i) {
        tcgetattr(slave, &t);
        if (!(t.c_lflag & ICANON)) break;
        usleep(5000);
    }
    ASSERT_FALSE(t.c_lflag & ICANON);

    // IAC SB COM-PORT-OPTION SET-CONTROL <5 break on | 6 break off> IAC SE, and the server's
    // answers with the command code plus 100.
    const std::string on("\xFF\xFA\x2C\x05\x05\xFF\xF0", 7);
    const std::string off("\xFF\xFA\x2C\x05\x06\xFF\xF0", 7);
    const std::string answer("\xFF\xFA\x2C\x69", 4);
    EXPECT_EQ(relay.seen().first.find(on), std::string::npos);
    ASSERT_EQ(write(master, "\x1d\x03", 2), 2);  // comkey, then Ctrl+C on the empty line

    auto end = Clock::now() + std::chrono::seconds(10);
    auto count_answers = [&] {
        std::string down = relay.seen(on).second;
        int n = 0;
        for (size_t at = 0; (at = down.find(answer, at)) != std::string::npos; at += 4)
            if (at + 4 < down.size() && (down[at + 4] == 5 || down[at + 4] == 6)) ++n;
        return n;
    };
    while (count_answers() < 2 && Clock::now() < end) usleep(10000);
    std::string up = relay.seen().first;
    size_t on_at = up.find(on);
    ASSERT_NE(on_at, std::string::npos);
    EXPECT_NE(up.find(off, on_at), std::string::npos);
    EXPECT_GE(count_answers(), 2);

    ASSERT_EQ(write(master, "k", 1), 1);  // a key typed after the break goes out as it was
    std::string far;
    EXPECT_TRUE(expect_text(pty_.master, &far, "k"));
    ASSERT_EQ(write(master,
                    "\x1d"
                    "bye\r",
                    5),
              5);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(far, "k");
    EXPECT_EQ(err_text_.find("port closed"), std::string::npos) << err_text_;
    close(master);
    close(slave);
}

// A USB adapter unplugged and plugged back in: the device path (a symlink, as a udev name)
// goes away with its pty, then points at a new pty.
TEST_F(PortE2E, SerialDeviceThatComesBackIsReopenedAndGetsTheKeysTypedMeanwhile) {
    std::string link = dir_ + "/ttyUSB0";
    auto first = std::make_unique<Pty>();
    ASSERT_EQ(symlink(first->path.c_str(), link.c_str()), 0);
    start(link, {"1 charmap @ c! 19200 baud ! 3 stopbit ! setport"});
    type("before");
    std::string far;
    ASSERT_TRUE(expect_text(first->master, &far, "before"));
    ASSERT_EQ(first->speed(), static_cast<speed_t>(B19200));

    ASSERT_EQ(unlink(link.c_str()), 0);
    first->close_master();
    const std::string closed = "wexla: " + link + ": port closed: ";
    ASSERT_TRUE(expect_text(err_, &err_text_, "(watching for the device to come back)\n"));
    type("queued\xFF");
    // While the device is away the program looks for it a few times a second, no more.
    ASSERT_TRUE(keys_taken());  // and so queued for the port
    long before = cpu_ticks();
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long used = cpu_ticks() - before;
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_LE(used, 2) << used << " ticks in " << seconds << " s";

    Pty second;
    ASSERT_EQ(symlink(second.path.c_str(), link.c_str()), 0);
    size_t seen = err_text_.size();
    ASSERT_TRUE(expect_text(err_, &err_text_, "wexla: " + link + ": port reopened\n", seen));
    std::string far2;
    ASSERT_TRUE(expect_text(second.master, &far2, "queued\xFF"));
    EXPECT_EQ(far2, "queued\xFF");
    termios t{};
    tcgetattr(second.slave, &t);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);

    ASSERT_TRUE(second.write_all("back\r\n"));
    ASSERT_TRUE(expect_text(out_, &out_text_, "back\r\n"));
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(out_text_, "back\r\n");
    // Each event said once: the close (with the reason the system gave), then the reopen.
    ASSERT_EQ(err_text_.rfind(closed, 0), 0u) << err_text_;
    size_t eol = err_text_.find('\n');
    EXPECT_EQ(err_text_.substr(eol + 1), "wexla: " + link + ": port reopened\n") << err_text_;
    EXPECT_NE(err_text_.substr(0, eol).find("(watching for the device to come back)"),
              std::string::npos);
    unlink(link.c_str());
}

// The kernel hands a freed pty number to the next terminal session that asks for one: the
// path the program watches may come back as someone else's terminal, or as a device of
// another kind. Neither is touched (each said once); a plain pty of the same kind is taken.
TEST_F(PortE2E, ReturningPathIsReopenedOnlyAsADeviceOfTheSameKindThatNoSessionOwns) {
    std::string link = dir_ + "/ttyUSB0";
    auto first = std::make_unique<Pty>();
    ASSERT_EQ(symlink(first->path.c_str(), link.c_str()), 0);
    start(link, {});
    type("before");
    std::string far;
    ASSERT_TRUE(expect_text(first->master, &far, "before"));
    ASSERT_EQ(unlink(link.c_str()), 0);
    first->close_master();
    ASSERT_TRUE(expect_text(err_, &err_text_, "(watching for the device to come back)\n"));
    type("queued");
    ASSERT_TRUE(keys_taken());

    // A session that has the new pty as its controlling terminal, as a terminal window would.
    Pty second;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t session = fork();
    ASSERT_GE(session, 0);
    if (session == 0) {
        setsid();
        char ok = ioctl(second.slave, TIOCSCTTY, 0) == 0 ? 'y' : 'n';
        if (write(ready[1], &ok, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    struct Reap {
        pid_t pid;
        ~Reap() {
            if (pid <= 0) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } reap{session};
    char ok = 0;
    ASSERT_EQ(read(ready[0], &ok, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(ok, 'y');
    termios before{};
    ASSERT_EQ(tcgetattr(second.slave, &before), 0);

    const std::string prefix = "wexla: " + link + ": ";
    const std::string owned = prefix + "not reopened: now the terminal of another session\n";
    const std::string other = prefix + "not reopened: now a device of another kind\n";
    size_t seen = err_text_.size();
    ASSERT_EQ(symlink(second.path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(expect_text(err_, &err_text_, owned, seen));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // a few more looks
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink("/dev/ptmx", link.c_str()), 0);
    ASSERT_TRUE(expect_text(err_, &err_text_, other, seen));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (pollfd e{err_, POLLIN, 0}; poll(&e, 1, 0) == 1 && drain_into(err_, &err_text_);) {
    }
    EXPECT_EQ(err_text_.substr(seen), owned + other);
    termios after{};
    ASSERT_EQ(tcgetattr(second.slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    pollfd p{second.master, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "something was written to another session's terminal";

    // The session ends: the same pty is a plain one now, as when a pty relay is restarted.
    kill(session, SIGKILL);
    waitpid(session, nullptr, 0);
    reap.pid = -1;
    ASSERT_EQ(unlink(link.c_str()), 0);
    ASSERT_EQ(symlink(second.path.c_str(), link.c_str()), 0);
    ASSERT_TRUE(expect_text(err_, &err_text_, prefix + "port reopened\n", seen));
    std::string far2;
    ASSERT_TRUE(expect_text(second.master, &far2, "queued"));
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(err_text_.substr(seen), owned + other + prefix + "port reopened\n");
    unlink(link.c_str());
}

// A script that queues more than the line takes at once and ends: the close sends all of it,
// to a far end that starts reading only after a while, on every backend. The script sends
// lines of 64 or 200 bytes; a socket takes megabytes before it blocks, a pty a few kilobytes.
// It says "queued" on its output once everything is queued.
std::string send_lines(int hundreds, int width) {
    return ": go " + std::to_string(hundreds) + " 0 do 100 0 do \" " + std::string(width - 1, 'A') +
           "\" send 10 csend loop loop ; go \" queued\" type cr bye";
}

// Reads fd until "queued" has come, at most 60 s (a slow build takes its time to queue).
bool queued_said(int fd, std::string* seen) {
    auto end = Clock::now() + std::chrono::seconds(60);
    while (seen->find("queued") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        int left = ms_left(end);
        if (left <= 0 || poll(&p, 1, left) <= 0 || !drain_into(fd, seen)) return false;
    }
    return true;
}

// Reads fd until its end or until want bytes came, at most 60 s; the count.
size_t read_count(int fd, size_t want) {
    size_t got = 0;
    auto end = Clock::now() + std::chrono::seconds(60);
    while (got < want) {
        pollfd p{fd, POLLIN, 0};
        int left = ms_left(end);
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    return got;
}

TEST_F(PortE2E, QueuedBytesAllReachAFarEndThatReadsLate) {
    for (const char* kind : {"tcp:", "telnet:"}) {
        SCOPED_TRACE(kind);
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, 1), 0);
        ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
        // More than the sockets' buffers hold (some 4 MB here, the receiving side kept small).
        int small = 65536;
        setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const size_t queued = 300 * 100 * 200;
        start(std::string(kind) + "127.0.0.1:" + std::to_string(ntohs(a.sin_port)),
              {send_lines(300, 200)});
        pollfd p{listener, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        int conn = accept(listener, nullptr, nullptr);
        ASSERT_GE(conn, 0);
        // The far end begins to read late: the sending waits for it once the queue has
        // outgrown its bound, and goes on as it reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        size_t got = read_count(conn, queued + 100);  // telnet adds its negotiation
        EXPECT_TRUE(queued_said(out_, &out_text_));
        EXPECT_EQ(finish(), 0);
        EXPECT_GE(got, queued);
        EXPECT_LE(got, queued + 100);
        EXPECT_EQ(err_text_.find("dropped"), std::string::npos) << err_text_;
        close(conn);
        close(listener);
        err_text_.clear();
        out_text_.clear();
    }

    const size_t queued = 40 * 100 * 64;
    Pty line;
    start(line.path, {send_lines(40, 64)});
    ASSERT_TRUE(queued_said(out_, &out_text_));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(read_count(line.master, queued), queued);
    EXPECT_EQ(finish(), 0);
    EXPECT_EQ(err_text_, "");

    // The command is hung up once it has read everything; it keeps writing through that.
    start(
        "exec:trap '' HUP; stty raw -echo; sleep 1.5; head -c " + std::to_string(queued) + " > got",
        {send_lines(40, 64)});
    EXPECT_EQ(finish(), 0);
    // The command may end before the program does, and that is said.
    EXPECT_EQ(err_text_.find("dropped"), std::string::npos) << err_text_;
    EXPECT_EQ(read_file(dir_ + "/got").size(), queued);
}

}  // namespace
