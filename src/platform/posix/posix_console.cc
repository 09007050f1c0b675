// The keyboard on Linux: standard input in raw mode when it is a terminal, else its bytes.
#include "platform/posix/posix_console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/signals.h"

namespace wexla::posix {

void terminal_window_size(int fd, int* rows, int* cols) {
    winsize ws{};
    bool known = isatty(fd) && ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0;
    *rows = known ? ws.ws_row : 24;
    *cols = known ? ws.ws_col : 80;
}
namespace {

termios raw_settings(const termios& saved) {
    termios t = saved;
    t.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
    // The quit key stays a signal key (a person can always stop a runaway script); the
    // interrupt and suspend keys become ordinary bytes.
    t.c_lflag |= ISIG;
    t.c_cc[VINTR] = _POSIX_VDISABLE;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    if (t.c_cc[VQUIT] == _POSIX_VDISABLE) t.c_cc[VQUIT] = 0x1C;  // Ctrl+backslash
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return t;
}

// The terminal's line mode for one line: the user's own settings as they were at start,
// with their echo of control keys and their editing keys. Only what makes a cooked line is
// made sure of, for a program started from a terminal left raw: line buffering, echo, the
// signal keys, and Enter turned into a line end.
termios line_settings(const termios& saved) {
    termios t = saved;
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag &= ~static_cast<tcflag_t>(INLCR | IGNCR);
    t.c_iflag |= ICRNL;
    return t;
}

bool line_end(unsigned char c) { return c == '\r' || c == '\n'; }

}  // namespace

PosixConsole::PosixConsole(int fd) : fd_(fd) {
    tty_ = isatty(fd) && tcgetattr(fd, &saved_) == 0;
    if (tty_) raw_mode_ = raw_settings(saved_);
}

PosixConsole::~PosixConsole() { restore(); }

int PosixConsole::set_mode(const termios& t) {
    int r;
    while ((r = tcsetattr(fd_, TCSANOW, &t)) < 0 && errno == EINTR) {
    }
    return r;
}

int PosixConsole::enter_raw() {
    if (!tty_ || raw_) return 0;
    install_terminal_guard();
    arm_terminal_restore(fd_, saved_);
    if (set_mode(raw_mode_) < 0) {
        disarm_terminal_restore();
        return -1;
    }
    raw_ = true;
    return 0;
}

void PosixConsole::restore() {
    if (!raw_) return;
    set_mode(saved_);
    disarm_terminal_restore();
    raw_ = false;
}

void PosixConsole::interrupted() {
    if (hook_) hook_();
}

bool PosixConsole::fill(int wait_ms) {
    if (head_ == tail_) head_ = tail_ = 0;
    if (tail_ == sizeof buf_ && head_ > 0) {
        std::memmove(buf_, buf_ + head_, tail_ - head_);
        tail_ -= head_;
        head_ = 0;
    }
    if (tail_ == sizeof buf_) return true;  // full: the caller has keys to take first
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {interrupt_wake_fd(), POLLIN, 0}};
        int n = poll(fds, fds[1].fd >= 0 ? 2 : 1, wait_ms);
        if (n < 0) {
            if (errno != EINTR) {
                eof_ = true;  // the descriptor is unusable: no key will come
                return false;
            }
            if (wait_ms >= 0) return false;
            interrupted();
            continue;
        }
        if (n == 0) return false;
        if (fds[1].fd >= 0 && fds[1].revents) {
            drain_interrupt_wake();
            if (wait_ms < 0) interrupted();
        }
        if (fds[0].revents & POLLNVAL) {
            eof_ = true;
            return false;
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t r = read(fd_, buf_ + tail_, sizeof buf_ - tail_);
            if (r > 0) {
                tail_ += static_cast<size_t>(r);
                return true;
            }
            if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                // End of a pipe or file, or a terminal that hung up (EIO).
                eof_ = true;
                return false;
            }
            if (errno == EINTR && wait_ms < 0) interrupted();
        }
        if (wait_ms >= 0) return false;
    }
}

void PosixConsole::absorb() {
    if (!eof_) fill(0);
}

int PosixConsole::read_key() {
    if (head_ == tail_) {
        if (eof_) return -1;
        if (!suspended_) enter_raw();
        while (head_ == tail_ && !eof_) {
            if (!waiter_) {
                fill(-1);
            } else if (!fill(0) && !eof_) {
                waiter_->wait_key(-1);  // reads the key into the buffer when it comes
                if (head_ == tail_) interrupted();
            }
        }
        if (head_ == tail_) return -1;
    }
    return buf_[head_++];
}

int PosixConsole::poll_key() {
    if (head_ == tail_) {
        if (eof_) return -1;
        if (!suspended_) enter_raw();
        if (!fill(0) || head_ == tail_) return -1;
    }
    return buf_[head_++];
}

size_t PosixConsole::read_line_cooked(char* buf, size_t max) {
    LineSink line{buf, max};
    bool done = take_read_ahead(line);
    if (!tty_) return line.n;
    if (line.n > 0) {
        ssize_t w = write(fd_, buf, line.n);
        (void)w;  // an echo that cannot be written loses nothing of the line
    }
    if (done) {
        // Enter echoed as the line mode echoes it: a line end.
        ssize_t w = write(fd_, "\n", 1);
        (void)w;
        return line.n;
    }
    read_in_line_mode(line);
    return line.n;
}

bool PosixConsole::take_read_ahead(LineSink& line) {
    // Keys read ahead in raw mode (and those the kernel holds right now) start the line.
    bool done = false;
    for (;;) {
        while (head_ != tail_ && !done) {
            unsigned char c = buf_[head_++];
            if (line_end(c)) {
                done = true;
                // A CR LF pair from a file or pipe is one line end.
                if (c == '\r' && !tty_ && (head_ != tail_ || fill(0)) && buf_[head_] == '\n')
                    ++head_;
            } else {
                line.keep(c);
            }
        }
        if (done || eof_) return done;
        if (tty_) {
            if (!fill(0)) return false;
        } else if (!fill(-1)) {
            return false;  // the end of the input accepts the line so far
        }
    }
}

void PosixConsole::read_in_line_mode(LineSink& line) {
    bool was_raw = raw_;
    set_mode(line_settings(saved_));
    if (!raw_) {
        install_terminal_guard();
        arm_terminal_restore(fd_, saved_);
    }
    char chunk[4096];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {interrupt_wake_fd(), POLLIN, 0}};
        int p = poll(fds, fds[1].fd >= 0 ? 2 : 1, -1);
        if (p < 0) {
            if (errno == EINTR) {
                interrupted();
                continue;
            }
            break;
        }
        if (fds[1].fd >= 0 && fds[1].revents) {
            drain_interrupt_wake();
            interrupted();
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
        ssize_t r = read(fd_, chunk, sizeof chunk);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EINTR) interrupted();
            continue;
        }
        if (r < 0) eof_ = true;  // hung up
        if (r <= 0) break;       // Ctrl+D on an empty line accepts it
        // A chunk without a line end is the part before a Ctrl+D (or input queued before
        // line mode began); the line goes on until Enter.
        bool end = false;
        for (ssize_t i = 0; i < r && !end; ++i) {
            unsigned char c = static_cast<unsigned char>(chunk[i]);
            if (line_end(c))
                end = true;
            else
                line.keep(c);
        }
        if (end) break;
    }
    if (was_raw) {
        set_mode(raw_mode_);
    } else {
        set_mode(saved_);
        disarm_terminal_restore();
    }
}

void PosixConsole::suspend() {
    if (suspended_) return;
    suspended_ = true;
    raw_before_suspend_ = raw_;
    restore();
    ignore_interrupt_signals();
}

void PosixConsole::resume() {
    if (!suspended_) return;
    suspended_ = false;
    restore_interrupt_signals();
    if (raw_before_suspend_) enter_raw();
}

}  // namespace wexla::posix
