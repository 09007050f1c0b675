// The relay loop: poll on the child's socket, the driver's descriptor and the child's end.
#include "platform/posix/line_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <map>

#include "platform/posix/monotonic.h"
#include "platform/posix/signals.h"

namespace wexla::posix {

namespace {

constexpr size_t kChunk = 64 * 1024;
// Without a process descriptor to poll, the relay looks for the child's end this often.
constexpr int kReapLookMs = 50;

// After the interrupt key: how long the program has to stop before it is asked to end.
constexpr int kKeyGraceMs = 1000;
// After the far end went and the program's input ended: how long it has to end by itself.
constexpr int kGoneGraceMs = 1500;

// The signals planned for the child's process group, each at its time.
class GroupEnd {
  public:
    explicit GroupEnd(pid_t group) : group_(group) {}

    /// Plans sig in delay_ms (0: now), unless it is planned sooner already.
    void plan(int sig, long delay_ms) {
        long at = now_ms() + delay_ms;
        auto it = at_.find(sig);
        if (it == at_.end() || it->second > at) at_[sig] = at;
        send_due();
    }
    /// The next planned signal goes now (a second interrupt key).
    void hurry() {
        if (at_.empty()) return;
        auto first = at_.begin();
        for (auto it = at_.begin(); it != at_.end(); ++it)
            if (it->second < first->second) first = it;
        first->second = now_ms();
        send_due();
    }
    void send_due() {
        long now = now_ms();
        for (auto it = at_.begin(); it != at_.end();) {
            if (it->second > now) {
                ++it;
                continue;
            }
            kill(-group_, it->first);
            if (it->first != SIGKILL) kill(-group_, SIGCONT);
            it = at_.erase(it);
        }
    }
    /// Milliseconds until the next planned signal, or -1.
    int next_ms() const {
        long next = -1;
        for (const auto& a : at_)
            if (next < 0 || a.second < next) next = a.second;
        if (next < 0) return -1;
        long left = next - now_ms();
        return left < 0 ? 0 : static_cast<int>(left);
    }
    bool planned(int sig) const { return at_.count(sig) != 0; }

  private:
    pid_t group_;
    std::map<int, long> at_;
};

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Both directions of one relay.
class Relay {
  public:
    Relay(pid_t pid, int sock, Driver& d, LineRun& run)
        : sock_(sock), d_(d), run_(run), first_(run.first), buf_(kChunk), end_(pid) {
        if (sock_ < 0) child_eof_ = input_closed_ = true;  // the child has the line itself
        on_trial_ = static_cast<bool>(run_.begun);
        if (on_trial_) trial_end_ = now_ms() + run_.trial_ms;
    }

    /// One pass without waiting; true when a byte moved.
    bool step() {
        bool moved = to_child();
        if (from_child()) moved = true;
        return moved;
    }

    /// Looks at what may end the child: the keys, this program's own end, the far end, the
    /// trial. Sends what is due.
    void watch() {
        int keys = take_transfer_keys();
        if (keys & kTransferQuit) {
            *quit_ = true;
            end_.plan(SIGTERM, 0);
            end_.plan(SIGKILL, kChildGraceMs);
        } else if (keys & kTransferInterrupt) {
            if (end_.planned(SIGTERM) || end_.planned(SIGKILL)) {
                end_.hurry();
            } else {
                end_.plan(SIGINT, 0);
                end_.plan(SIGTERM, kKeyGraceMs);
                end_.plan(SIGKILL, kKeyGraceMs + kChildGraceMs);
            }
        }
        if (ending_signal() && !ending_seen_) {
            ending_seen_ = true;  // the signal's handler has asked the child's group already
            end_.plan(SIGKILL, kChildGraceMs);
        }
        if (!run_.far_end_gone && sock_ >= 0 && first_pos_ == first_.size() && d_.status().gone) {
            // Nothing more can come: the child's input ends, and it has a moment to end.
            run_.far_end_gone = true;
            shutdown(sock_, SHUT_WR);
            input_closed_ = true;
            end_.plan(SIGTERM, kGoneGraceMs);
            end_.plan(SIGKILL, kGoneGraceMs + kChildGraceMs);
        }
        if (on_trial_ && now_ms() >= trial_end_) {
            // No session followed: the child gets nothing more, and what it says goes nowhere.
            on_trial_ = false;
            run_.trial_failed = true;
            run_.held.insert(run_.held.end(), first_.begin() + static_cast<long>(first_pos_),
                             first_.end());
            first_pos_ = first_.size();
            input_closed_ = child_eof_ = true;
            end_.plan(SIGTERM, 0);
            end_.plan(SIGKILL, kChildGraceMs);
        }
        end_.send_due();
    }

    /// Waits until something may move, at most limit_ms (-1: no limit), with pidfd (when
    /// not -1) also watched, and the keys. True when pidfd became readable.
    bool wait(int pidfd, int limit_ms) {
        pollfd p[4];
        short sock_events =
            static_cast<short>((reading() ? POLLIN : 0) | (to_child_blocked_ ? POLLOUT : 0));
        p[0] = {sock_events ? sock_ : -1, sock_events, 0};
        Readiness ready = d_.readiness();
        // While the child's socket is full, the line is not read (its bytes wait in the
        // driver), so the line is watched for sending room only. A child that has the line
        // itself, or takes nothing more, leaves it alone.
        bool takes = !input_closed_ && !to_child_blocked_;
        bool room = sock_ >= 0 && (ready.events & Readiness::kWrite);
        short port_events = static_cast<short>(
            (takes && (ready.events & Readiness::kRead) ? POLLIN : 0) | (room ? POLLOUT : 0));
        p[1] = {port_events ? ready.fd : -1, port_events, 0};
        p[2] = {pidfd, POLLIN, 0};
        p[3] = {interrupt_wake_fd(), POLLIN, 0};
        // Bytes waiting in the driver mean nothing while the child cannot take them.
        int timeout = sock_ < 0 ? -1 : ready.buffered > 0 && takes ? 0 : ready.timeout_ms;
        if (limit_ms >= 0 && (timeout < 0 || timeout > limit_ms)) timeout = limit_ms;
        for (int t : {end_.next_ms(),
                      on_trial_ ? static_cast<int>(std::max(0L, trial_end_ - now_ms())) : -1})
            if (t >= 0 && (timeout < 0 || timeout > t)) timeout = t;
        int r = poll(p, 4, timeout);
        if (r < 0) return false;  // EINTR: look again
        if (p[3].fd >= 0 && p[3].revents) drain_interrupt_wake();
        if (r == 0) {
            if (sock_ >= 0) d_.on_ready(0);
            return false;
        }
        if (p[1].fd >= 0 && p[1].revents)
            d_.on_ready(((p[1].revents & (POLLIN | POLLHUP | POLLERR)) ? Readiness::kRead : 0) |
                        ((p[1].revents & POLLOUT) ? Readiness::kWrite : 0));
        return pidfd >= 0 && (p[2].revents & POLLIN);
    }

    void set_quit(bool* quit) { quit_ = quit; }
    bool trial_failed() const { return run_.trial_failed; }

    /// After the child's end: what it wrote last goes to the line behind what is queued, a
    /// chunk whenever the queue has gone out, until the child's end of the socket is empty
    /// and the queue drained, or timeout_ms pass.
    void finish(int timeout_ms) {
        long deadline = now_ms() + timeout_ms;
        for (;;) {
            while (reading() && from_child()) {
            }
            d_.flush();
            Readiness ready = d_.readiness();
            if (ready.fd < 0) break;
            if (!(ready.events & Readiness::kWrite)) {
                // The queue is out: the child's end once more, until it has nothing left.
                if (!reading() || !from_child()) break;
                continue;
            }
            long left = deadline - now_ms();
            if (left <= 0) break;
            pollfd p{ready.fd, POLLOUT, 0};
            int r = poll(&p, 1, static_cast<int>(left));
            if (r < 0 && errno != EINTR) break;
            if (r > 0) {
                d_.on_ready(((p.revents & (POLLHUP | POLLERR)) ? Readiness::kRead : 0) |
                            ((p.revents & POLLOUT) ? Readiness::kWrite : 0));
                if (p.revents & POLLNVAL) break;
            }
        }
    }

  private:
    bool reading() const { return !child_eof_ && !(d_.readiness().events & Readiness::kWrite); }

    // What the child was given, kept while it is on trial, and shown to the trial.
    void given(const uint8_t* data, size_t n) {
        if (!on_trial_ || n == 0) return;
        run_.held.insert(run_.held.end(), data, data + n);
        if (run_.begun(data, n)) {
            on_trial_ = false;
            run_.held.clear();
        }
    }

    // Line to child: the first bytes, then what the driver lends, taken as the socket takes it.
    bool to_child() {
        to_child_blocked_ = false;
        if (input_closed_) return false;
        const uint8_t* data;
        int n;
        bool from_first = first_pos_ < first_.size();
        if (from_first) {
            data = first_.data() + first_pos_;
            n = static_cast<int>(first_.size() - first_pos_);
        } else {
            std::span<const uint8_t> lent = d_.peek();
            if (lent.empty()) return false;
            data = lent.data();
            n = static_cast<int>(lent.size());
        }
        // Past the session's end the program is given nothing: only the bytes up to it go.
        if (run_.ends && !ended_ && scanned_ < static_cast<size_t>(n)) {
            size_t taken = 0;
            if (run_.ends(data + scanned_, static_cast<size_t>(n) - scanned_, &taken)) {
                ended_ = true;
                to_end_ = scanned_ + taken;
            }
            scanned_ = static_cast<size_t>(n);
        }
        if (ended_) n = static_cast<int>(std::min(static_cast<size_t>(n), to_end_));
        ssize_t w;
        do w = send(sock_, data, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        while (w < 0 && errno == EINTR);
        if (w < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                to_child_blocked_ = true;
            else
                input_closed_ = true;  // the child closed its input: the rest stays with us
            return false;
        }
        given(data, static_cast<size_t>(w));
        if (from_first)
            first_pos_ += static_cast<size_t>(w);
        else
            d_.consume(static_cast<size_t>(w));
        scanned_ -= std::min(scanned_, static_cast<size_t>(w));
        if (ended_ && (to_end_ -= static_cast<size_t>(w)) == 0) {
            // The session is over: the rest is the far end's again.
            run_.after.assign(first_.begin() + static_cast<long>(first_pos_), first_.end());
            first_pos_ = first_.size();
            input_closed_ = true;
        }
        return w > 0;
    }

    // Child to line, one chunk, only while the driver's queue is empty.
    bool from_child() {
        if (!reading()) return false;
        ssize_t r;
        do r = recv(sock_, buf_.data(), buf_.size(), MSG_DONTWAIT);
        while (r < 0 && errno == EINTR);
        if (r < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) child_eof_ = true;
            return false;
        }
        if (r == 0) {
            child_eof_ = true;
            return false;
        }
        d_.send({buf_.data(), static_cast<size_t>(r)});
        return true;
    }

    int sock_;
    Driver& d_;
    LineRun& run_;
    const std::vector<uint8_t>& first_;
    size_t first_pos_ = 0;
    std::vector<uint8_t> buf_;
    bool child_eof_ = false;         ///< the child will write no more
    bool input_closed_ = false;      ///< the child will read no more
    bool to_child_blocked_ = false;  ///< the socket was full at the last try
    GroupEnd end_;
    bool* quit_ = nullptr;
    bool ending_seen_ = false;  ///< this program's end from outside has been acted on
    bool on_trial_ = false;
    long trial_end_ = 0;
    size_t scanned_ = 0;  ///< bytes ahead of what was given that ends has seen
    bool ended_ = false;  ///< ends has seen the session's last byte
    size_t to_end_ = 0;   ///< bytes still to give up to it
};

}  // namespace

int relay_line(pid_t pid, int sock, Driver& driver, LineRun& run, bool* quit) {
    bool quit_seen = false;
    Relay relay(pid, sock, driver, run);
    relay.set_quit(quit ? quit : &quit_seen);
    int pidfd = open_pidfd(pid);
    int status = 0;
    for (;;) {
        relay.watch();
        // A child that has ended is noticed between chunks too, so that the line's later
        // bytes do not go into a socket nobody reads.
        if (!relay.step() && !relay.wait(pidfd, pidfd >= 0 ? -1 : kReapLookMs) && pidfd >= 0)
            continue;
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) break;
    }
    if (pidfd >= 0) close(pidfd);
    if (sock >= 0 && !relay.trial_failed()) relay.finish(kLendDrainMs);
    return status;
}

}  // namespace wexla::posix
