// stdio: port: the line on the standard input and output wexla was started with.
#include "platform/posix/stdio_port.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace wexla::posix {

namespace {

// The descriptors claim_stdio_for_port kept; -1 when it kept none. One process has one
// standard input and output, so these are the process's, as descriptors 0 and 1 are.
int g_in = -1, g_out = -1;
// Why the claim failed ("" when it did not), told when the port opens.
std::string g_claim_error;

bool same_file(int a, int b) {
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool is_regular(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void claim_stdio_for_port() {
    const char* value = std::getenv("WEXLA_PORT");
    if (!value || std::strncmp(value, "stdio:", 6) != 0 || g_in >= 0) return;
    int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0 && same_file(tty, 0)) {
        // The line would be the keyboard too.
        g_claim_error =
            "standard input is this terminal; stdio: is for a program that hands "
            "wexla its line";
        ::close(tty);
        return;
    }
    g_in = fcntl(0, F_DUPFD_CLOEXEC, 3);
    g_out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (g_in < 0 || g_out < 0) {
        g_claim_error =
            std::string("cannot keep standard input and output: ") + std::strerror(errno);
        if (tty >= 0) ::close(tty);
        return;
    }
    // The console in their place: the terminal, or no keys and the screen on standard error.
    if (tty >= 0) {
        dup2(tty, 0);
        dup2(tty, 1);
        ::close(tty);
    } else {
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) {
            dup2(null, 0);
            if (null != 0) ::close(null);
        }
        dup2(2, 1);
    }
}

std::unique_ptr<StdioPort> StdioPort::open(const std::string& name, const std::string& rest,
                                           std::string* error, platform::PortReporter report) {
    if (!rest.empty()) {
        *error = name + ": nothing may follow stdio:";
        return nullptr;
    }
    if (g_in < 0) {
        *error = name + ": " +
                 (g_claim_error.empty() ? "standard input and output were not kept for the port"
                                        : g_claim_error);
        return nullptr;
    }
    std::unique_ptr<StdioPort> p(new StdioPort(name, std::move(report)));
    int in = g_in, out = g_out;
    g_in = g_out = -1;  // the port's now
    p->in_flags_ = fcntl(in, F_GETFL);
    if (same_file(in, out)) {
        ::close(out);
    } else {
        p->out_ = out;
        p->out_flags_ = fcntl(out, F_GETFL);
        if (p->out_flags_ >= 0) fcntl(out, F_SETFL, p->out_flags_ | O_NONBLOCK);
        p->epoll_ = epoll_create1(EPOLL_CLOEXEC);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = in;
        if (epoll_ctl(p->epoll_, EPOLL_CTL_ADD, in, &ev) != 0) p->in_regular_ = is_regular(in);
        ev.events = 0;
        ev.data.fd = out;
        if (epoll_ctl(p->epoll_, EPOLL_CTL_ADD, out, &ev) != 0) p->out_regular_ = is_regular(out);
    }
    if (p->out_ < 0 && is_regular(in)) p->in_regular_ = true;
    p->attach(in);
    return p;
}

StdioPort::~StdioPort() {
    if (fd() >= 0 && in_flags_ >= 0) fcntl(fd(), F_SETFL, in_flags_);
    if (out_ >= 0) {
        if (out_flags_ >= 0) fcntl(out_, F_SETFL, out_flags_);
        ::close(out_);
    }
    if (epoll_ >= 0) ::close(epoll_);
}

void StdioPort::after_far_end_gone() {
    if (fd() >= 0) {
        if (in_flags_ >= 0) fcntl(fd(), F_SETFL, in_flags_);
        if (epoll_ >= 0) epoll_ctl(epoll_, EPOLL_CTL_DEL, fd(), nullptr);
    }
    FdPort::after_far_end_gone();
}

void StdioPort::send_break() {
    int line = fd() >= 0 && isatty(fd()) ? fd() : out_ >= 0 && isatty(out_) ? out_ : -1;
    if (line >= 0) tcsendbreak(line, 0);
}

std::string StdioPort::end_reason(int err) const {
    return err == 0 ? "standard input ended" : std::strerror(err);
}

ssize_t StdioPort::write_some(const uint8_t* data, size_t n) {
    int to = out_ >= 0 ? out_ : fd();
    // A reader that went away is the far end going, as on tcp:, not a signal that ends wexla.
    if (out_socket_) {
        ssize_t r = ::send(to, data, n, MSG_NOSIGNAL);
        if (r >= 0 || errno != ENOTSOCK) return r;
        out_socket_ = false;
    }
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t r = write(to, data, n);
    int err = errno;
    if (r < 0 && err == EPIPE && !was_pending) {
        timespec none{0, 0};
        sigtimedwait(&pipe_set, nullptr, &none);  // the SIGPIPE this write raised
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = err;
    return r;
}

void StdioPort::watch_output() const {
    if (epoll_ < 0 || out_regular_) return;
    bool want = (FdPort::readiness().events & Readiness::kWrite) != 0;
    if (want == out_watched_) return;
    epoll_event ev{};
    ev.events = want ? static_cast<uint32_t>(EPOLLOUT) : 0u;
    ev.data.fd = out_;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, out_, &ev);
    out_watched_ = want;
}

Readiness StdioPort::readiness() const {
    Readiness r = FdPort::readiness();
    if (epoll_ < 0 || r.fd < 0) return r;
    // The epoll descriptor is readable for both: the input, or room for the output.
    watch_output();
    r.fd = epoll_;
    r.events = Readiness::kRead;
    return r;
}

void StdioPort::on_ready(unsigned events) {
    bool readable = events & Readiness::kRead;
    if (epoll_ < 0 || !readable) {
        if (in_regular_ && buffered() == 0 && !(events & Readiness::kClosing))
            events |= Readiness::kRead;
        FdPort::on_ready(events);
        return;
    }
    epoll_event evs[2];
    int n = epoll_wait(epoll_, evs, 2, 0);
    bool in = false, out = false, out_failed = false;
    for (int i = 0; i < n; ++i) {
        if (evs[i].data.fd == out_) {
            out = true;
            out_failed = (evs[i].events & (EPOLLERR | EPOLLHUP)) != 0;
        } else {
            in = true;
        }
    }
    FdPort::on_ready((in ? Readiness::kRead : 0u) | (out ? Readiness::kWrite : 0u));
    // An output whose reader went, with nothing to write that would find it out: epoll
    // would report it again and again.
    if (out_failed && !gone() && queued() == 0) far_end_gone(EPIPE);
}

int StdioPort::work_timer_ms() const { return in_regular_ && !gone() && buffered() == 0 ? 0 : -1; }

}  // namespace wexla::posix
