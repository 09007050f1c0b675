// Idle waiting on Linux: one poll(2) on the keyboard, the port and the interrupt self-pipe.
#include "platform/posix/poll_waiter.h"

#include <poll.h>

#include "platform/posix/monotonic.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/signals.h"

namespace wexla::posix {

namespace {

// A window change of the console goes on to the port (an exec: command's pty).
void pass_window_change(PosixConsole* console, Driver* d) {
    if (!take_window_change() || !d) return;
    LineSettings s = d->settings();
    terminal_window_size(console ? console->fd() : -1, &s.rows, &s.cols);
    d->apply(s);
}

// What poll reported for the port, as the driver's readiness events.
unsigned port_events(short revents, short watched) {
    unsigned ev = 0;
    if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ev |= Readiness::kRead;
    // Watched for output alone, a hang-up shows through the write it makes fail.
    short out = (watched & POLLIN) ? POLLOUT : POLLOUT | POLLHUP | POLLERR;
    if (revents & out) ev |= Readiness::kWrite;
    if (!(watched & POLLIN)) ev &= ~Readiness::kRead;
    return ev;
}

}  // namespace

int PollWaiter::poll_idle(pollfd* fds, int n, int timeout_ms) {
    auto nfds = static_cast<nfds_t>(n);
    if (release_ && timeout_ms != 0) {
        if (!released_) {
            // Start-up is over: what only it used goes at once.
            released_ = true;
            release_->quiet();
        } else if (busy_ && (timeout_ms < 0 || timeout_ms > quiet_ms_)) {
            // After a busy spell, what it brought back goes once the session has been quiet.
            long start = now_ms();
            int r = poll(fds, nfds, quiet_ms_);
            if (r != 0) return r;
            release_->quiet();
            busy_ = false;
            if (timeout_ms > 0) {
                timeout_ms -= static_cast<int>(now_ms() - start);
                if (timeout_ms <= 0) return 0;
            }
        }
    }
    int r = poll(fds, nfds, timeout_ms);
    if (r != 0) busy_ = true;
    return r;
}

int PollWaiter::watch_share(pollfd* fds, int* n) const {
    platform::ShareServer* s = share_ ? *share_ : nullptr;
    if (!s || s->poll_fd() < 0) return -1;
    fds[*n] = {s->poll_fd(), POLLIN, 0};
    return (*n)++;
}

void PollWaiter::wait_for(int timeout_ms, bool keys, bool key_only) {
    pollfd fds[4];
    int n = 0;
    int key = -1, wake = -1, port = -1;
    int shared = watch_share(fds, &n);
    if (keys && console_ && console_->fd() >= 0 && console_->wants_poll()) {
        key = n;
        fds[n++] = {console_->fd(), POLLIN, 0};
    }
    if (interrupt_wake_fd() >= 0) {
        wake = n;
        fds[n++] = {interrupt_wake_fd(), POLLIN, 0};
    }
    Driver* d = driver_ ? *driver_ : nullptr;
    bool timer_first = false;
    if (d) {
        Readiness ready = d->readiness();
        // Received bytes already waiting end the wait at once, unless it leaves them there.
        bool leave_received = key_only && ready.buffered > 0;
        short ev = (ready.events & Readiness::kRead) && !leave_received ? POLLIN : 0;
        if (ready.events & Readiness::kWrite) ev |= POLLOUT;
        // A descriptor watched for nothing still reports a hang-up at once: leave it out.
        if (ready.fd >= 0 && ev != 0) {
            port = n;
            fds[n++] = {ready.fd, ev, 0};
        }
        int t = ready.buffered > 0 && !leave_received ? 0 : ready.timeout_ms;
        if (t >= 0 && (timeout_ms < 0 || t <= timeout_ms)) {
            timeout_ms = t;
            timer_first = true;
        }
    }
    int r = poll_idle(fds, n, timeout_ms);
    pass_window_change(console_, d);
    if (r < 0) return;  // a signal: the caller looks at the interrupt record
    if (r == 0) {
        if (timer_first) d->on_ready(0);
        return;
    }
    if (key >= 0 && fds[key].revents) console_->absorb();
    if (wake >= 0 && fds[wake].revents) drain_interrupt_wake();
    if (shared >= 0 && fds[shared].revents) (*share_)->serve();
    if (port >= 0 && fds[port].revents)
        d->on_ready(port_events(fds[port].revents, fds[port].events));
}

void PollWaiter::pause(int timeout_ms) {
    pollfd fds[3];
    int n = 0;
    int wake = -1, port = -1;
    int shared = watch_share(fds, &n);
    if (interrupt_wake_fd() >= 0) {
        wake = n;
        fds[n++] = {interrupt_wake_fd(), POLLIN, 0};
    }
    Driver* d = driver_ ? *driver_ : nullptr;
    Readiness ready = d ? d->readiness() : Readiness{};
    if (ready.fd >= 0 && (ready.events & Readiness::kWrite)) {
        port = n;
        fds[n++] = {ready.fd, POLLOUT, 0};
    }
    // Paced bytes keep going out while the program sleeps (and the driver's own work goes on).
    int timer = ready.timeout_ms;
    bool timer_first = timer >= 0 && (timeout_ms < 0 || timer < timeout_ms);
    if (timer_first) timeout_ms = timer;
    int r = poll_idle(fds, n, timeout_ms);
    pass_window_change(console_, d);
    if (r == 0 && timer_first) d->on_ready(0);
    if (r <= 0) return;
    if (wake >= 0 && fds[wake].revents) drain_interrupt_wake();
    if (shared >= 0 && fds[shared].revents) (*share_)->serve();
    if (port >= 0 && (fds[port].revents & POLLOUT)) d->on_ready(Readiness::kWrite);
}

}  // namespace wexla::posix
