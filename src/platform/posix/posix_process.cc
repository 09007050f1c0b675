// The POSIX process runner: file tests, the private pipe-file directory, and fork/execv with
// the child's standard streams set up in the child.
#include "platform/posix/posix_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "platform/posix/line_relay.h"
#include "platform/posix/signals.h"

#ifdef __linux__
#include <linux/close_range.h>
#endif

namespace wexla::posix {

std::optional<std::string> PosixProcessRunner::env(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

bool PosixProcessRunner::exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool PosixProcessRunner::is_executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool PosixProcessRunner::is_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string PosixProcessRunner::make_private_dir(const std::string& tmpl) {
    std::string buf = tmpl;
    if (!mkdtemp(buf.data())) return {};  // mkdtemp makes it with mode 0700
    return buf;
}

void PosixProcessRunner::remove_file(const std::string& path) { unlink(path.c_str()); }

void PosixProcessRunner::remove_dir(const std::string& path) { rmdir(path.c_str()); }

namespace {

int open_retry(const char* path, int flags) {
    int fd;
    do fd = ::open(path, flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Moves a descriptor that sits on 0, 1 or 2 above them, so that setting up the child's
// standard streams cannot overwrite it. Only async-signal-safe calls (runs in the child).
int lift(int fd) { return fd >= 0 && fd <= 2 ? fcntl(fd, F_DUPFD_CLOEXEC, 3) : fd; }

// Marks every descriptor from 3 up close-on-exec, so the child inherits none of the
// program's own (the port, the log, files scripts opened). max_fd bounds the fallback loop.
void close_others_on_exec(int max_fd) {
#if defined(__linux__) && defined(CLOSE_RANGE_CLOEXEC)
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    for (int fd = 3; fd < max_fd; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The terminal whose foreground process group this program is, or -1.
int foreground_terminal() {
    for (int fd = 0; fd <= 2; ++fd)
        if (isatty(fd) && tcgetpgrp(fd) == getpgrp()) return fd;
    return -1;
}

// Makes group the terminal's foreground; SIGTTOU is held, as the caller may be in the
// background by then. Async-signal-safe.
void give_terminal(int tty, pid_t group) {
    if (tty < 0) return;
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    tcsetpgrp(tty, group);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

// For start_child: the child runs in the background beside this program, which keeps the
// terminal.
constexpr int kBesideTheTerminal = -2;

[[noreturn]] void exec_child(const char* path, char* const* argv, int in, int out, int report,
                             int max_fd, int tty) {
    // A process group of its own, which has the terminal while it runs (as a shell runs a
    // job): the keyboard's signals reach it and what it starts, and so does an end of this
    // program asked for from outside.
    setpgid(0, 0);
    give_terminal(tty, getpid());
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGINT, &dfl, nullptr);
    sigaction(SIGQUIT, &dfl, nullptr);
    sigaction(SIGPIPE, &dfl, nullptr);
    sigaction(SIGTERM, &dfl, nullptr);
    sigaction(SIGHUP, &dfl, nullptr);
    if (tty == kBesideTheTerminal) {
        // Its messages reach the screen even with the terminal's tostop, and a read of the
        // terminal fails instead of stopping it for good.
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(SIGTTOU, &ign, nullptr);
        sigaction(SIGTTIN, &ign, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    report = lift(report);
    in = lift(in);
    out = lift(out);
    bool ok = report >= 0;
    if (ok && in >= 0) ok = dup2(in, 0) == 0;
    if (ok && out >= 0) ok = dup2(out, 1) == 1;
    if (ok) {
        close_others_on_exec(max_fd);
        execv(path, argv);
    }
    int e = errno;
    if (report >= 0) {
        ssize_t n = write(report, &e, sizeof e);
        (void)n;
    }
    _exit(127);
}

}  // namespace

int result_word(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        return sig == SIGINT ? kEndedByInterrupt : kEndedBySignal + sig;
    }
    return -1;
}

int PosixProcessRunner::open_read(const std::string& path) {
    return open_retry(path.c_str(), O_RDONLY);
}

int PosixProcessRunner::open_create(const std::string& path) {
    return open_retry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
}

int PosixProcessRunner::open_append(const std::string& path) {
    return open_retry(path.c_str(), O_WRONLY | O_CREAT | O_APPEND);
}

void PosixProcessRunner::close(int handle) {
    if (handle >= 0) ::close(handle);
}

namespace {

// While a child runs, the interrupt keys are its alone.
class IgnoreInterrupts {
  public:
    IgnoreInterrupts() {
        struct sigaction ign = {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(SIGINT, &ign, &old_int_);
        sigaction(SIGQUIT, &ign, &old_quit_);
    }
    ~IgnoreInterrupts() {
        sigaction(SIGINT, &old_int_, nullptr);
        sigaction(SIGQUIT, &old_quit_, nullptr);
    }

  private:
    struct sigaction old_int_ = {}, old_quit_ = {};
};

// Starts the program in a process group of its own that has the terminal tty (-1: none;
// kBesideTheTerminal: none, and this program keeps it);
// returns its process id once it runs, or -1 when it could not be started (then the
// terminal is back and a child whose exec failed is reaped).
pid_t start_child(const std::string& path, const std::vector<std::string>& argv, int in, int out,
                  int tty) {
    // Everything the child needs is prepared here: between fork and exec it may only make
    // async-signal-safe calls.
    std::vector<char*> av;
    av.reserve(argv.size() + 1);
    for (const std::string& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    struct rlimit rl {};
    int max_fd =
        getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 65536
            ? static_cast<int>(rl.rlim_cur)
            : 65536;

    // The child reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;

    pid_t pid = fork();
    if (pid == 0) {
        ::close(report[0]);
        exec_child(path.c_str(), av.data(), in, out, report[1], max_fd, tty);
    }
    ::close(report[1]);
    if (pid > 0) {
        setpgid(pid, pid);  // also here: whichever side comes first
        set_running_child(pid);
        give_terminal(tty, pid);
        int child_errno = 0;
        ssize_t n;
        do n = read(report[0], &child_errno, sizeof child_errno);
        while (n < 0 && errno == EINTR);
        if (n != 0) {
            int status;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            set_running_child(0);
            give_terminal(tty, getpgrp());
            pid = -1;
        }
    }
    ::close(report[0]);
    return pid;
}

}  // namespace

int reap_ending_child(pid_t pid, int grace_ms) {
    int status = 0;
    for (int waited = 0;; waited += 20) {
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) return status;
        if (w < 0 && errno != EINTR) return -1;
        if (waited >= grace_ms) break;
        struct timespec step = {0, 20 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

namespace {

// Waits for the child to end; a stop from the keyboard stops this program with it. Gives the
// terminal back. Returns the result word, or -1.
int wait_child(pid_t pid, int tty) {
    int status = 0;
    pid_t w;
    for (;;) {
        w = waitpid(pid, &status, WUNTRACED);
        if (w < 0 && errno == EINTR) {
            // This program is being ended: the child's group has had its signal.
            if (!ending_signal()) continue;
            int s = reap_ending_child(pid, kChildGraceMs);
            if (s < 0) break;
            status = s;
            w = pid;
            break;
        }
        if (w != pid || !WIFSTOPPED(status)) break;
        // Stopped from the keyboard (or by reading the terminal from the background): this
        // program, the job its shell knows, stops with it, and both go on together.
        give_terminal(tty, getpgrp());
        raise(SIGSTOP);
        tty = foreground_terminal();
        give_terminal(tty, pid);
        kill(-pid, SIGCONT);
    }
    set_running_child(0);
    give_terminal(tty, getpgrp());
    return w == pid ? result_word(status) : -1;
}

}  // namespace

int PosixProcessRunner::run(const std::string& path, const std::vector<std::string>& argv, int in,
                            int out) {
    IgnoreInterrupts quiet;
    // The guard's handlers also pass SIGTERM and SIGHUP on to the child.
    install_terminal_guard();
    int tty = foreground_terminal();
    pid_t pid = start_child(path, argv, in, out, tty);
    return pid < 0 ? -1 : wait_child(pid, tty);
}

int PosixProcessRunner::run_on_line(const std::string& path, const std::vector<std::string>& argv,
                                    Driver& driver, LineRun& run) {
    // The program runs in a group of its own in the background: this program keeps the
    // terminal (in its normal mode), so that the keys reach it whatever the program does with
    // them, and the relay acts on them.
    install_terminal_guard();
    bool relayed = !run.first.empty() || run.begun || run.ends;
    int fd = relayed ? -1 : driver.lend_line(kLendDrainMs);
    int sv[2] = {-1, -1};
    if (fd < 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    if (begin_transfer_keys() < 0) {
        if (fd >= 0) driver.flush();  // the next call on the driver takes the line back
        for (int s : sv)
            if (s >= 0) ::close(s);
        return -1;
    }
    pid_t pid = fd >= 0 ? start_child(path, argv, fd, fd, kBesideTheTerminal)
                        : start_child(path, argv, sv[1], sv[1], kBesideTheTerminal);
    if (sv[1] >= 0) ::close(sv[1]);
    int result = -1;
    bool quit = false;
    if (pid >= 0) {
        result = result_word(relay_line(pid, fd >= 0 ? -1 : sv[0], driver, run, &quit));
        set_running_child(0);
    }
    end_transfer_keys(quit);
    if (fd >= 0) driver.flush();  // the next call on the driver takes the line back
    if (sv[0] >= 0) ::close(sv[0]);
    return result;
}

}  // namespace wexla::posix
