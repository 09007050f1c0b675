// Idle waiting on Linux: one poll(2) on the keyboard, the port and the interrupt self-pipe.
#include "platform/posix/poll_waiter.h"

#include <poll.h>

#include "platform/posix/posix_console.h"
#include "platform/posix/signals.h"

namespace wexla::posix {

namespace {

// A window change of the console goes on to the port (an exec: command's pty).
void pass_window_change(PosixConsole* console, Driver* d) {
    if (!take_window_change() || !d) return;
    int rows, cols;
    terminal_window_size(console ? console->fd() : -1, &rows, &cols);
    d->window_size(rows, cols);
}

}  // namespace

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
        bool leave_received = key_only && d->received_waiting();
        short ev = leave_received ? 0 : POLLIN;
        if (d->wants_write()) ev |= POLLOUT;
        // A descriptor watched for nothing still reports a hang-up at once: leave it out.
        if (d->poll_fd() >= 0 && ev != 0) {
            port = n;
            fds[n++] = {d->poll_fd(), ev, 0};
        }
        int t = d->next_timer_ms();
        if (leave_received) {
            // Not woken for the received bytes left waiting, but still for the paced ones.
            t = d->work_timer_ms();
            int paced = d->next_send_ms();
            if (paced > 0 && (t < 0 || paced < t)) t = paced;
        }
        if (t >= 0 && (timeout_ms < 0 || t <= timeout_ms)) {
            timeout_ms = t;
            timer_first = true;
        }
    }
    int r = poll(fds, static_cast<nfds_t>(n), timeout_ms);
    pass_window_change(console_, d);
    if (r < 0) return;  // a signal: the caller looks at the interrupt record
    if (r == 0) {
        if (timer_first) d->on_ready(false, false);
        return;
    }
    if (key >= 0 && fds[key].revents) console_->absorb();
    if (wake >= 0 && fds[wake].revents) drain_interrupt_wake();
    if (shared >= 0 && fds[shared].revents) (*share_)->serve();
    if (port >= 0 && fds[port].revents) {
        short ev = fds[port].revents;
        // Watched for output alone, a hang-up shows through the write it makes fail.
        short out = (fds[port].events & POLLIN) ? POLLOUT : POLLOUT | POLLHUP | POLLERR;
        d->on_ready((ev & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0, (ev & out) != 0);
    }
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
    if (d && d->poll_fd() >= 0 && d->wants_write()) {
        port = n;
        fds[n++] = {d->poll_fd(), POLLOUT, 0};
    }
    // Paced bytes keep going out while the program sleeps.
    int paced = d ? d->next_send_ms() : -1;
    bool paced_first = paced >= 0 && (timeout_ms < 0 || paced < timeout_ms);
    if (paced_first) timeout_ms = paced;
    int r = poll(fds, static_cast<nfds_t>(n), timeout_ms);
    pass_window_change(console_, d);
    if (r == 0 && paced_first) d->on_ready(false, false);
    if (r <= 0) return;
    if (wake >= 0 && fds[wake].revents) drain_interrupt_wake();
    if (shared >= 0 && fds[shared].revents) (*share_)->serve();
    if (port >= 0 && (fds[port].revents & POLLOUT)) d->on_ready(false, true);
}

}  // namespace wexla::posix
