// Runs a program to its end for the end-to-end tests: its directory, arguments, environment
// and standard input given; its standard output, standard error and exit code collected.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace wexla::e2e {

/// What a finished program left: its output, its messages and its exit code (128 + the
/// signal when a signal ended it, -1 when it ran past its time and was killed).
struct Ran {
    std::string out, err;
    int rc = -1;
};

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

/// The build directory: where the built program is.
inline std::string build_dir() {
    std::string binary = WEXLA_BINARY;
    return binary.substr(0, binary.rfind('/'));
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

/// A fresh directory under the test's temporary directory; "" when none can be made.
inline std::string make_temp_dir(const std::string& tag) {
    std::string tmpl = ::testing::TempDir() + "wexla_" + tag + "_XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : "";
}

inline void remove_tree(const std::string& dir) {
    if (dir.empty()) return;
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

/// Runs program in dir with the arguments, with the environment of the tests less WEXLA,
/// ETC and WEXLA_PORT, HOME set to home, then the "NAME=value" entries of env. Standard input
/// is a pipe holding input, which then ends. Gives up after the seconds given.
inline Ran run_program(const std::string& program, const std::string& dir,
                       const std::vector<std::string>& args, const std::string& home,
                       const std::vector<std::string>& env = {}, const std::string& input = "",
                       int seconds = 30) {
    Ran r;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "no pipes";
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
        if (chdir(dir.c_str()) != 0) _exit(127);
        unsetenv("WEXLA");
        unsetenv("ETC");
        unsetenv("WEXLA_PORT");
        setenv("HOME", home.c_str(), 1);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The input is small: it fits the pipe, and its end tells the program no key comes more.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) ADD_FAILURE() << "input";
    close(in[1]);

    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::seconds(seconds);
    int fds[2] = {out[0], err[0]};
    std::string* sinks[2] = {&r.out, &r.err};
    bool timed_out = false;
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0 || poll(p, 2, static_cast<int>(left.count())) <= 0) {
            timed_out = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || !p[i].revents) continue;
            char buf[4096];
            ssize_t n = read(fds[i], buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
    if (timed_out) {
        ADD_FAILURE() << program << " ran for more than " << seconds << " s\nout: " << r.out
                      << "\nerr: " << r.err;
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.rc = timed_out ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

/// A program left running by start_wexla: its process and the test's ends of its pipes.
struct Started {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};

/// Starts the built program in dir with the port and the exec words, WEXLA at the shipped
/// kernel, HOME at dir, no ETC, then the "NAME=value" entries of env. Standard input, output
/// and error are pipes the test holds, unless a terminal fd is given: then input and output
/// (and error too with errors_to_terminal) are that terminal, which becomes the controlling
/// one. The child starts with the default signal actions and holds nothing else of the
/// test's. A failure gives pid -1.
inline Started start_wexla(const std::string& dir, const std::string& port,
                           const std::vector<std::string>& words,
                           const std::vector<std::string>& env = {}, int terminal = -1,
                           bool errors_to_terminal = true) {
    Started s;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return s;
    pid_t pid = fork();
    if (pid < 0) return s;
    if (pid == 0) {
        if (terminal >= 0) {
            setsid();
            ioctl(terminal, TIOCSCTTY, 0);
            dup2(terminal, 0);
            dup2(terminal, 1);
            dup2(errors_to_terminal ? terminal : err[1], 2);
        } else {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
        }
        // Nothing else of the test's: a pipe end kept here would never let input end.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("HOME", dir.c_str(), 1);
        setenv("WEXLA", WEXLA_SOURCE_DIR "/kernel", 1);
        unsetenv("ETC");
        setenv("WEXLA_PORT", port.c_str(), 1);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(WEXLA_BINARY)};
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execv(WEXLA_BINARY, argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    s.pid = pid;
    s.in = in[1];
    s.out = out[0];
    s.err = err[0];
    return s;
}

/// A pty pair the test holds: the master is the far side (a line's far end, or the
/// keyboard and screen of a console), the slave is opened by its path, and the slave
/// descriptor is kept to read the line's settings.
struct PtyPair {
    explicit PtyPair(int rows = 24, int cols = 80) {
        winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
        char name[128];
        if (openpty(&master, &slave, name, nullptr, &ws) == 0) path = name;
    }
    ~PtyPair() {
        close_master();
        if (slave >= 0) close(slave);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
    void close_master() {
        if (master >= 0) close(master);
        master = -1;
    }
    speed_t speed() const {
        termios t{};
        tcgetattr(slave, &t);
        return cfgetospeed(&t);
    }
    bool write_all(const std::string& s) const {
        return write(master, s.data(), s.size()) == static_cast<ssize_t>(s.size());
    }
    int master = -1, slave = -1;
    std::string path;
};

/// Appends what fd has to *into, piece by piece, until nothing more comes within ms; false
/// once the descriptor has ended (or failed).
inline bool read_ready(int fd, std::string* into, int ms) {
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        into->append(buf, static_cast<size_t>(n));
    }
    return true;
}

/// Everything that comes on a descriptor, gathered by a thread of its own until its end.
class Collector {
  public:
    explicit Collector(int fd) : fd_(fd), thread_([this] { run(); }) {}
    ~Collector() { join(); }
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex_);
        return text_;
    }
    /// Waits until what came satisfies done, at most seconds; false when it never did.
    bool wait_for(const std::function<bool(const std::string&)>& done, int seconds = 20) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (done(text())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done(text());
    }
    bool wait_text(const std::string& part, int seconds = 20) {
        return wait_for([&](const std::string& t) { return t.find(part) != std::string::npos; },
                        seconds);
    }

  private:
    void run() {
        char buf[65536];
        for (;;) {
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            std::lock_guard<std::mutex> lock(mutex_);
            text_.append(buf, static_cast<size_t>(n));
        }
        close(fd_);
    }
    int fd_;
    std::mutex mutex_;
    std::string text_;
    std::thread thread_;
};

/// A TCP listener on loopback at a port the system chose, for a tcp: port's far end.
struct TcpListener {
    TcpListener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        port = ntohs(a.sin_port);
    }
    ~TcpListener() {
        if (fd >= 0) close(fd);
    }
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;
    /// The port value that connects to it.
    std::string port_value() const { return "tcp:127.0.0.1:" + std::to_string(port); }
    /// The next connection, waiting at most ms; -1 when none came.
    int accept_one(int ms = 10000) const {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return -1;
        return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    int fd = -1, port = 0;
};

/// A test in a directory of its own, removed at the end.
class InTempDir : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { remove_tree(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dir_;
};

}  // namespace wexla::e2e
