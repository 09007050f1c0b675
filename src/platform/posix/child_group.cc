// Children in process groups of their own: fork and execve with the output file and the
// environment made before the fork, a self-pipe woken by SIGCHLD and the stop signals.
#include "platform/child_group.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/posix/signals.h"

// Starts programs as children, signals them by group, collects their ends and turns statuses into
// text or exit codes, with helpers for paths, terminals and descriptors. install_child_watch has
// to run before wait_for_event can be woken by a signal: from then on the handler notes stop
// signals and puts a byte in the pipe that wait_for_event polls. A wake-up does not say what
// happened, so the answer comes from collect_ended_children, stop_signal and stop_count. The pipe
// and the stop variables are shared by the whole process.
extern char** environ;

namespace wexla::platform {

static_assert(sizeof(Pid) == sizeof(pid_t), "a process id fits the interface's");

namespace {

// Read end, then write end; both stay -1 until install_child_watch makes the pipe, and on_signal
// and wait_for_event test for that.
int wake_pipe[2] = {-1, -1};
volatile sig_atomic_t stop_requested = 0;
volatile sig_atomic_t stops = 0;

// May interrupt any code, so it keeps to sig_atomic_t variables and write, and puts errno back as
// it was. The pipe does not block: a byte dropped because it is full loses nothing, as a full pipe
// wakes the poll anyway.
void on_signal(int sig) {
    int saved = errno;
    if (sig != SIGCHLD) {
        // The first stop signal stays: SIGINT followed by SIGTERM leaves SIGINT here and 2 in
        // stops.
        if (!stop_requested) stop_requested = sig;
        if (stops < 1000) stops = stops + 1;
    }
    if (wake_pipe[1] >= 0) {
        char c = 0;
        (void)!write(wake_pipe[1], &c, 1);
    }
    errno = saved;
}

// This program's environment with the entries of extra put over it.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
    std::map<std::string, std::string> by_name;
    std::vector<std::string> order;
    // A name met again keeps its first place and takes the later value: LANG=a in environ and
    // LANG=b in extra give one entry, LANG=b, where LANG first stood.
    auto put = [&](const std::string& entry) {
        std::string name = entry.substr(0, entry.find('='));
        if (!by_name.count(name)) order.push_back(name);
        by_name[name] = entry;
    };
    for (char** e = environ; e && *e; ++e) put(*e);
    for (const std::string& e : extra) put(e);
    std::vector<std::string> out;
    for (const std::string& name : order) out.push_back(by_name[name]);
    return out;
}

}  // namespace

pid_t start_child(const ChildSpec& spec, std::string* error) {
    // Opened before the fork so that a failure comes back in error. A link as the last component
    // fails with ELOOP, and a relative path counts from the caller's directory, not from spec.dir.
    int out = ::open(spec.output.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (out < 0) {
        *error = spec.output + ": " + std::strerror(errno);
        return -1;
    }
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        *error = std::string("/dev/null: ") + std::strerror(errno);
        ::close(out);
        return -1;
    }
    // Everything the child needs is made here: between fork and exec only async-signal-safe
    // calls are made.
    std::vector<std::string> env = merged_environment(spec.env);
    std::vector<char*> envp, argv;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // These pointers borrow the strings of spec.argv, as envp borrows those of env; both must stay
    // unchanged until the fork.
    for (const std::string& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        posix::reset_signals_in_child();
        signal(SIGCHLD, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        // The copies made by dup2 lack close-on-exec, so 0, 1 and 2 outlive the exec while in and
        // out close. Messages written to 2 from here on land in the output file.
        if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(126);
        if (chdir(spec.dir.c_str()) != 0) {
            const char msg[] = "wexla-fleet: cannot enter the run's directory\n";
            (void)!write(2, msg, sizeof msg - 1);
            _exit(126);
        }
        // No PATH search is made, and a relative program counts from spec.dir by now. A failure
        // here is not reported through error: the parent has a valid pid, whose end is exit 127.
        execve(spec.program.c_str(), argv.data(), envp.data());
        const char msg[] = "wexla-fleet: cannot run the program\n";
        (void)!write(2, msg, sizeof msg - 1);
        _exit(127);
    }
    // Kept because the closes below may change errno before the fork message is made.
    int saved = errno;
    ::close(in);
    ::close(out);
    if (pid < 0) {
        *error = std::string("fork: ") + std::strerror(saved);
        return -1;
    }
    // Both sides set the group, so that a signal sent right after this returns reaches it.
    setpgid(pid, pid);
    return pid;
}

void signal_child_group(pid_t pid, int sig) {
    // ESRCH means that no such group exists, so the process alone is tried. The test for pid > 0
    // matters because kill gives 0 and negative ids wider meanings, such as the caller's own
    // group.
    if (pid > 0 && killpg(pid, sig) != 0 && errno == ESRCH) kill(pid, sig);
}

std::vector<ChildEnd> collect_ended_children() {
    std::vector<ChildEnd> ends;
    for (;;) {
        int status = 0;
        // Several ends can merge into one SIGCHLD, so this asks until none is left. It takes any
        // child of the process, so code waiting for a pid of its own may find it already
        // collected.
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid <= 0) break;
        ends.push_back({pid, status});
    }
    return ends;
}

std::string describe_status(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        const char* name = sigabbrev_np(sig);
        return "killed by signal " + std::to_string(sig) +
               (name ? std::string(" (SIG") + name + ")" : std::string());
    }
    return "ended with status " + std::to_string(status);
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // SIGKILL, 9, gives 137, as a shell reports it.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 255;
}

int install_child_watch() {
    // The pipe comes before the handlers that write to it, and a second call keeps the one already
    // there.
    if (wake_pipe[0] < 0 && pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Children that merely stop or continue send no SIGCHLD, so they cause no wake-up.
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP})
        if (sigaction(sig, &sa, nullptr) != 0) return -1;
    return 0;
}

int stop_signal() { return stop_requested; }

int stop_count() { return stops; }

void wait_for_event(int timeout_ms) {
    pollfd p{wake_pipe[0], POLLIN, 0};
    // A signal that came before this call has left its byte, so poll returns at once. One that
    // comes during it may end poll with EINTR; the byte then stays and ends the next wait early.
    // Without a pipe this is a plain sleep.
    if (poll(&p, wake_pipe[0] >= 0 ? 1 : 0, timeout_ms) > 0) {
        char buf[256];
        while (read(wake_pipe[0], buf, sizeof buf) > 0) {
        }
    }
}

long monotonic_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

std::string own_directory() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string path(buf, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/'));
}

std::string find_program(const std::string& name) {
    auto executable = [](const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               access(path.c_str(), X_OK) == 0;
    };
    // A name with a slash is taken as a path and PATH is not looked at.
    if (name.find('/') != std::string::npos) return executable(name) ? name : "";
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t from = 0;
    for (;;) {
        size_t colon = dirs.find(':', from);
        std::string dir = dirs.substr(from, colon - from);
        // An empty entry means the current directory: "/a::/b" tries /a, then ., then /b.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (executable(candidate)) return candidate;
        if (colon == std::string::npos) return "";
        from = colon + 1;
    }
}

std::string absolute_path(const std::string& path) {
    if (path.empty()) return "";
    char* full = realpath(path.c_str(), nullptr);
    if (!full) return "";
    std::string out = full;
    free(full);
    return out;
}

int make_directory(const std::string& path, std::string* error) {
    // Makes each leading part in turn: "/a/b" gives "/a", then "/a/b". EEXIST passes whatever kind
    // of thing is there, so the check after the loop decides about the last one.
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            *error = part + ": " + std::strerror(errno);
            return -1;
        }
        if (slash == std::string::npos) break;
    }
    struct stat st;
    // lstat looks at the name itself, so a link is refused even when it leads to a directory.
    if (lstat(path.c_str(), &st) != 0) {
        *error = path + ": " + std::strerror(errno);
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        *error = path + ": " + (S_ISLNK(st.st_mode) ? "a symbolic link" : "not a directory");
        return -1;
    }
    return 0;
}

void terminal_size(int fd, int* cols, int* rows) {
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0) ws = {};
    *cols = ws.ws_col;
    *rows = ws.ws_row;
}

bool is_terminal(int fd) { return isatty(fd) == 1; }

std::string file_tail(const std::string& path, size_t max) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "";
    struct stat st;
    std::string out;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t size = st.st_size;
        // With 6 bytes and max 3 reading starts at offset 3; a file shorter than max is read from
        // 0.
        off_t from = size > static_cast<off_t>(max) ? size - static_cast<off_t>(max) : 0;
        out.resize(static_cast<size_t>(size - from));
        ssize_t n = pread(fd, out.data(), out.size(), from);
        // Cut to what was read, as the file may have shrunk since fstat.
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    ::close(fd);
    return out;
}

std::string host_name() {
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0) return "";
    return buf;
}

bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A write may take only part of the text; the next one goes on from there.
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace wexla::platform
