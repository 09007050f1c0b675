// exec: port: a pty pair, a child process in its own session on the slave, the master kept.
#include "platform/posix/exec_port.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/posix_process.h"
#include "platform/posix/serial_settings.h"

namespace wexla::posix {

namespace {

constexpr int kReapRetryMs = 200;
constexpr int kHangupGraceMs = 500;
constexpr int kExitGraceMs = 100;

void sleep_ms(int ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void run_child(int slave, char* const argv[]) {
    setsid();
    ioctl(slave, TIOCSCTTY, 0);
    for (int i = 0; i < 3; ++i) dup2(slave, i);
    if (slave > 2) close(slave);
    close_range(3, ~0U, 0);
    // Dispositions the program may have set (ignored signals survive exec) and a blocked mask
    // must not reach the command.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGPIPE, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU})
        sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(argv[0], argv);
    static const char kMsg[] = "exec: cannot run /bin/sh\r\n";
    ssize_t ignored = write(2, kMsg, sizeof kMsg - 1);
    (void)ignored;
    _exit(127);
}

}  // namespace

std::unique_ptr<ExecPort> ExecPort::open(const std::string& name, const std::string& command,
                                         std::string* error, platform::PortReporter report,
                                         int rows, int cols) {
    if (command.empty()) {
        *error = name + ": no command given";
        return nullptr;
    }
    int master = -1, slave = -1;
    winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    char slave_name[128] = "";
    if (openpty(&master, &slave, slave_name, nullptr, &ws) != 0) {
        *error = name + ": cannot make a pty: " + std::strerror(errno);
        return nullptr;
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    // The program gets a terminal as a terminal emulator would give it: the pty's own line
    // discipline (echo, line editing, CR to NL, the interrupt key). A program that wants
    // eight clean bits sets raw mode itself, as it would in any terminal.

    std::string sh = "/bin/sh", dash_c = "-c", cmd = command;
    char* argv[] = {sh.data(), dash_c.data(), cmd.data(), nullptr};
    pid_t pid = fork();
    if (pid < 0) {
        *error = name + ": cannot start the command: " + std::strerror(errno);
        close(master);
        close(slave);
        return nullptr;
    }
    if (pid == 0) run_child(slave, argv);
    close(slave);

    std::unique_ptr<ExecPort> port(new ExecPort(name, std::move(report)));
    port->pid_ = pid;
    port->slave_path_ = slave_name;
    port->attach(master);
    return port;
}

ExecPort::~ExecPort() {
    close_fd();
    if (pid_ <= 0) return;
    kill(-pid_, SIGHUP);
    kill(pid_, SIGHUP);
    kill(-pid_, SIGCONT);
    for (int waited = 0; waited < kHangupGraceMs; waited += 10) {
        if (try_reap()) return;
        sleep_ms(10);
    }
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

size_t ExecPort::unread_by_command() const {
    size_t n = 0;
    if (gone() || pid_ <= 0 || slave_path_.empty()) return n;
    bool nothing_queued = queued() == 0;
    // A command that has ended reads nothing more (it is not collected here).
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == pid_)
        return n;
    int fd = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return n;
    // The count covers the bytes the terminal side holds for reading, not those still on
    // their way to it: an empty count with nothing else queued is taken only when it stays
    // empty for a few looks.
    int unread = 0;
    for (int look = 0; look < (nothing_queued ? 4 : 1); ++look) {
        if (look > 0) sleep_ms(10);
        if (ioctl(fd, FIONREAD, &unread) != 0 || unread > 0) break;
    }
    if (unread > 0) n += static_cast<size_t>(unread);
    close(fd);
    return n;
}

bool ExecPort::try_reap() {
    if (pid_ <= 0) return true;
    int status;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) status_ = result_word(status);
    // ECHILD: someone else collected it; it is gone all the same, its status unknown.
    if (r == pid_ || (r < 0 && errno == ECHILD)) {
        pid_ = -1;
        return true;
    }
    return false;
}

PortStatus ExecPort::status(bool thorough) {
    PortStatus s = FdPort::status(thorough);
    if (thorough) {
        s.queued += unread_by_command();
        if (pid_ > 0 && !try_reap() && gone()) {
            // The terminal closes as the command exits, a moment before it can be collected.
            for (int waited = 0; waited < kExitGraceMs && !try_reap(); waited += 2) sleep_ms(2);
        }
    }
    s.peer = status_;
    return s;
}

void ExecPort::set_window(int rows, int cols) {
    if (fd() < 0) return;
    winsize ws{static_cast<unsigned short>(rows), static_cast<unsigned short>(cols), 0, 0};
    ioctl(fd(), TIOCSWINSZ, &ws);
}

void ExecPort::send_break() {
    flush();  // what was typed before the interrupt reaches the command first
    pid_t group = fd() >= 0 ? tcgetpgrp(fd()) : -1;
    if (group > 0)
        kill(-group, SIGINT);
    else if (pid_ > 0)
        kill(-pid_, SIGINT);
}

std::string ExecPort::end_reason(int err) const {
    // A pty master reads EIO once every slave is closed: the command has ended.
    return err == 0 || err == EIO ? "the command ended" : std::strerror(err);
}

void ExecPort::after_far_end_gone() {
    FdPort::after_far_end_gone();
    try_reap();
}

void ExecPort::on_ready(unsigned events) {
    FdPort::on_ready(events);
    if (gone() && pid_ > 0) try_reap();
}

int ExecPort::work_timer_ms() const { return gone() && pid_ > 0 ? kReapRetryMs : -1; }

}  // namespace wexla::posix
