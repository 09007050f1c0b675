// The relay loop: poll on the child's socket, the driver's descriptor and the child's end.
#include "platform/posix/line_relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/monotonic.h"

namespace wexla::posix {

namespace {

constexpr size_t kChunk = 64 * 1024;
// Without a process descriptor to poll, the relay looks for the child's end this often.
constexpr int kReapLookMs = 50;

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
    Relay(int sock, Driver& d, const std::vector<uint8_t>& first)
        : sock_(sock), d_(d), first_(first), buf_(kChunk) {}

    /// One pass without waiting; true when a byte moved.
    bool step() {
        bool moved = to_child();
        if (from_child()) moved = true;
        return moved;
    }

    /// Waits until something may move, at most limit_ms (-1: no limit), with pidfd (when
    /// not -1) also watched. True when pidfd became readable.
    bool wait(int pidfd, int limit_ms) {
        pollfd p[3];
        short sock_events =
            static_cast<short>((reading() ? POLLIN : 0) | (to_child_blocked_ ? POLLOUT : 0));
        p[0] = {sock_events ? sock_ : -1, sock_events, 0};
        Readiness ready = d_.readiness();
        // While the child's socket is full, the line is not read (its bytes wait in the
        // driver), so the line is watched for sending room only.
        short port_events = static_cast<short>(
            ((ready.events & Readiness::kRead) && !to_child_blocked_ ? POLLIN : 0) |
            ((ready.events & Readiness::kWrite) ? POLLOUT : 0));
        p[1] = {port_events ? ready.fd : -1, port_events, 0};
        p[2] = {pidfd, POLLIN, 0};
        // Bytes waiting in the driver mean nothing while the child cannot take them.
        int timeout = ready.buffered > 0 && !to_child_blocked_ ? 0 : ready.timeout_ms;
        if (limit_ms >= 0 && (timeout < 0 || timeout > limit_ms)) timeout = limit_ms;
        int r = poll(p, 3, timeout);
        if (r < 0) return false;  // EINTR: look again
        if (r == 0) {
            d_.on_ready(0);
            return false;
        }
        if (p[1].fd >= 0 && p[1].revents)
            d_.on_ready(((p[1].revents & (POLLIN | POLLHUP | POLLERR)) ? Readiness::kRead : 0) |
                        ((p[1].revents & POLLOUT) ? Readiness::kWrite : 0));
        return pidfd >= 0 && (p[2].revents & POLLIN);
    }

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
            std::span<const uint8_t> run = d_.peek();
            if (run.empty()) return false;
            data = run.data();
            n = static_cast<int>(run.size());
        }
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
        if (from_first)
            first_pos_ += static_cast<size_t>(w);
        else
            d_.consume(static_cast<size_t>(w));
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
    const std::vector<uint8_t>& first_;
    size_t first_pos_ = 0;
    std::vector<uint8_t> buf_;
    bool child_eof_ = false;         ///< the child will write no more
    bool input_closed_ = false;      ///< the child will read no more
    bool to_child_blocked_ = false;  ///< the socket was full at the last try
};

}  // namespace

int relay_line(pid_t pid, int sock, Driver& driver, const std::vector<uint8_t>& first) {
    Relay relay(sock, driver, first);
    int pidfd = open_pidfd(pid);
    int status = 0;
    for (;;) {
        // A child that has ended is noticed between chunks too, so that the line's later
        // bytes do not go into a socket nobody reads.
        if (!relay.step() && !relay.wait(pidfd, pidfd >= 0 ? -1 : kReapLookMs) && pidfd >= 0)
            continue;
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid || (w < 0 && errno != EINTR)) break;
    }
    if (pidfd >= 0) close(pidfd);
    relay.finish(kLendDrainMs);
    return status;
}

}  // namespace wexla::posix
