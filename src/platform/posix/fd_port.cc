// Buffered, never-waiting byte transfer over one descriptor, shared by the port backends.
#include "platform/posix/fd_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/monotonic.h"

namespace wexla::posix {

namespace {

constexpr size_t kChunk = 64 * 1024;
// The first read asks for this much; while reads fill what they ask for, the next asks for
// twice as much, up to a chunk. A quiet line keeps a small buffer.
constexpr size_t kFirstRead = 4 * 1024;
// Received bytes kept at most while a backend reads ahead of the program (telnet answers).
constexpr size_t kMaxBacklog = 1024 * 1024;
// Received bytes lent at most by one peek.
constexpr size_t kMaxRun = kChunk;
// Queued bytes that make queue_raw try a write again behind a blocked queue.
constexpr size_t kSendChunk = 16 * 1024;
// A write less than this long ago makes bytes into an empty queue wait for the flusher, which
// writes them kFlushDelay after they came.
constexpr auto kBurstGap = std::chrono::milliseconds(1);
constexpr auto kFlushDelay = std::chrono::milliseconds(2);

}  // namespace

FdPort::FdPort(std::string name, platform::PortReporter report)
    : name_(std::move(name)), report_(std::move(report)), read_size_(kFirstRead) {}

FdPort::~FdPort() {
    if (flusher_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(tx_mutex_);
            flusher_stop_ = true;
        }
        flusher_wake_.notify_one();
        flusher_.join();
    }
    close_fd();
}

void FdPort::attach(int fd) {
    close_fd();
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::lock_guard<std::mutex> lock(tx_mutex_);
    fd_ = fd;
    gone_ = false;
}

void FdPort::close_fd() {
    std::lock_guard<std::mutex> lock(tx_mutex_);
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

void FdPort::arm_flusher(std::chrono::steady_clock::time_point due) {
    if (flusher_armed_) return;
    flusher_armed_ = true;
    flusher_due_ = due;
    if (!flusher_.joinable()) {
        // The flusher takes no signal: they stay the program's thread's.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        flusher_ = std::thread([this] { flusher_main(); });
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    flusher_wake_.notify_one();
}

void FdPort::flusher_main() {
    std::unique_lock<std::mutex> lock(tx_mutex_);
    while (!flusher_stop_) {
        if (!flusher_armed_) {
            flusher_wake_.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < flusher_due_) {
            flusher_wake_.wait_until(lock, flusher_due_);
            continue;
        }
        flusher_armed_ = false;
        if (fd_ >= 0 && !lent_ && !pacing_.active() && tx_head_ < tx_.size()) {
            int err = write_locked(true);
            if (err != 0) flusher_errno_ = err;
        }
    }
}

void FdPort::take_flusher_error() {
    if (int err = flusher_errno_.exchange(0)) far_end_gone(err);
}

void FdPort::say(const std::string& text) {
    // An end not told yet comes before anything that happened after it (a device back).
    if (!end_notice_.empty() && text != end_notice_) {
        std::string end;
        end.swap(end_notice_);
        say(end);
    }
    if (report_) report_(name_ + ": " + text);
}

void FdPort::say_end_when_taken() {
    if (end_notice_.empty() || rx_pos_ != rx_len_) return;
    std::string end;
    end.swap(end_notice_);
    say(end);
}

std::string FdPort::end_reason(int err) const { return err == 0 ? "hung up" : std::strerror(err); }

void FdPort::far_end_gone(int err) {
    if (gone_) return;
    gone_ = true;
    end_notice_ = "port closed: " + end_reason(err);
    after_far_end_gone();
    say_end_when_taken();
}

void FdPort::after_far_end_gone() {
    close_fd();
    if (!keep_queue_when_gone_) {
        std::lock_guard<std::mutex> lock(tx_mutex_);
        dropped_ += tx_.size() - tx_head_;
        tx_.clear();
        tx_head_ = 0;
        tx_next_try_ = 0;
    }
}

LineSettings FdPort::settings() {
    take_back();
    LineSettings s = read_line();
    s.char_ms = kept_.char_ms;
    s.line_ms = kept_.line_ms;
    s.rows = kept_.rows;
    s.cols = kept_.cols;
    return s;
}

void FdPort::apply(const LineSettings& s) {
    take_back();
    {
        std::lock_guard<std::mutex> lock(tx_mutex_);
        pacing_.set(s.char_ms, s.line_ms);
    }
    kept_.char_ms = s.char_ms;
    kept_.line_ms = s.line_ms;
    if (s.rows > 0 && s.cols > 0 && (s.rows != kept_.rows || s.cols != kept_.cols)) {
        kept_.rows = s.rows;
        kept_.cols = s.cols;
        set_window(s.rows, s.cols);
    }
    LineSettings line = s;
    if (line.rate == 0) line.rate = kept_.rate;
    if (line_applied_ && line.same_line(kept_)) return;
    line.char_ms = kept_.char_ms;
    line.line_ms = kept_.line_ms;
    line.rows = kept_.rows;
    line.cols = kept_.cols;
    kept_ = line;
    line_applied_ = true;
    write_line(kept_);
}

bool FdPort::fill(bool more) {
    if (fd_ < 0 || gone_) return false;
    if (rx_pos_ == rx_len_) {
        rx_pos_ = rx_len_ = 0;
    } else {
        if (!more || rx_len_ - rx_pos_ >= kMaxBacklog) return false;
        std::memmove(rx_.data(), rx_.data() + rx_pos_, rx_len_ - rx_pos_);
        rx_len_ -= rx_pos_;
        rx_pos_ = 0;
    }
    if (rx_.size() - rx_len_ < read_size_) rx_.resize(rx_len_ + read_size_);
    for (;;) {
        size_t want = rx_.size() - rx_len_;
        ssize_t n = read(fd_, rx_.data() + rx_len_, want);
        if (n > 0) {
            if (static_cast<size_t>(n) == want && read_size_ < kChunk) read_size_ *= 2;
            rx_len_ += take_input(rx_.data() + rx_len_, static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        far_end_gone(n == 0 ? 0 : errno);
        return true;
    }
}

std::span<const uint8_t> FdPort::peek() {
    take_back();
    take_flusher_error();
    if (rx_pos_ == rx_len_) {
        // The receive side is the steady heartbeat of the program: let queued output move
        // on here too, so it never depends on the waiting loop alone.
        if (queued() > 0) write_queue();
        fill();
        if (rx_pos_ == rx_len_) say_end_when_taken();
    }
    return {rx_.data() + rx_pos_, std::min(rx_len_ - rx_pos_, kMaxRun)};
}

void FdPort::consume(size_t n) { rx_pos_ = std::min(rx_len_, rx_pos_ + n); }

void FdPort::send(std::span<const uint8_t> bytes) {
    take_back();
    queue_raw(bytes.data(), bytes.size());
}

void FdPort::flush() {
    take_back();
    if (queued() > 0) write_queue();
}

void FdPort::queue_raw(const uint8_t* data, size_t n) {
    take_flusher_error();
    if (gone_ && !keep_queue_when_gone_) {
        dropped_ += n;
        return;
    }
    if (n == 0) return;
    int err = 0;
    {
        std::lock_guard<std::mutex> lock(tx_mutex_);
        bool was_empty = tx_head_ == tx_.size();
        tx_.insert(tx_.end(), data, data + n);
        size_t queued = tx_.size() - tx_head_;
        // Into an empty queue the bytes go at once, so that none waits on what the program
        // does next; in a burst, a moment later. Behind a blocked queue the descriptor is
        // tried again a chunk later (or when poll reports it writable), not at every byte.
        auto now = std::chrono::steady_clock::now();
        if (queued >= tx_next_try_ + kSendChunk ||
            (was_empty && (now - last_write_ >= kBurstGap || pacing_.active())))
            err = write_locked(false);
        else if (was_empty)
            arm_flusher(now + kFlushDelay);
    }
    if (err != 0) far_end_gone(err);
}

ssize_t FdPort::write_some(const uint8_t* data, size_t n) { return write(fd_, data, n); }

void FdPort::write_queue() {
    take_flusher_error();
    int err;
    {
        std::lock_guard<std::mutex> lock(tx_mutex_);
        err = write_locked(false);
    }
    if (err != 0) far_end_gone(err);
}

int FdPort::write_locked(bool from_flusher) {
    if (fd_ < 0 || lent_) return 0;
    bool paced = pacing_.active() && !from_flusher;
    while (tx_head_ < tx_.size()) {
        size_t want = tx_.size() - tx_head_;
        long now = 0;
        if (paced) {
            now = now_ms();
            if (pacing_.wait_ms(now) > 0) break;  // the timer brings the next byte
            want = 1;
        }
        ssize_t n = write_some(tx_.data() + tx_head_, want);
        if (n > 0) {
            if (paced) pacing_.sent(tx_[tx_head_], now);
            tx_head_ += static_cast<size_t>(n);
            last_write_ = std::chrono::steady_clock::now();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;  // full: later
        return errno != 0 ? errno : EIO;
    }
    if (tx_head_ == tx_.size()) {
        // A queue that grew large gives its room back once it is out.
        if (tx_.capacity() > kChunk)
            std::vector<uint8_t>().swap(tx_);
        else
            tx_.clear();
        tx_head_ = 0;
    } else if (tx_head_ >= kChunk && tx_head_ * 2 >= tx_.size()) {
        // Drop the part already written so a long-blocked queue does not keep it.
        tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(tx_head_));
        tx_head_ = 0;
    }
    tx_next_try_ = tx_.size() - tx_head_;
    return 0;
}

int FdPort::lend_line(int timeout_ms) {
    take_back();
    if (fd_ < 0 || gone_) return -1;
    long deadline = now_ms() + timeout_ms;
    for (;;) {
        write_queue();
        if (fd_ < 0 || gone_ || queued() == 0) break;
        long left = deadline - now_ms();
        if (left <= 0) break;
        // Paced bytes go out by the pacing's clock, not when the descriptor has room.
        long paced = pacing_.active() ? pacing_.wait_ms(now_ms()) : 0;
        if (paced > 0) {
            poll(nullptr, 0, static_cast<int>(paced < left ? paced : left));
            continue;
        }
        pollfd p{fd_, POLLOUT, 0};
        int r = poll(&p, 1, static_cast<int>(left));
        if ((r < 0 && errno != EINTR) || (r > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))))
            break;
    }
    // Lending with bytes still queued would let the child's bytes overtake them; lending with
    // bytes received and not taken would hide them from the caller.
    if (fd_ < 0 || gone_ || queued() > 0 || rx_pos_ < rx_len_) return -1;
    int flags = fcntl(fd_, F_GETFL);
    if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    std::lock_guard<std::mutex> lock(tx_mutex_);
    lent_ = true;
    return fd_;
}

void FdPort::take_back() {
    if (!lent_) return;
    std::lock_guard<std::mutex> lock(tx_mutex_);
    lent_ = false;
    if (fd_ < 0) return;
    int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
}

Readiness FdPort::readiness() const {
    Readiness r;
    r.fd = gone_ ? -1 : fd_;
    r.buffered = rx_len_ - rx_pos_;
    int paced = next_send_ms();
    if (r.fd >= 0) {
        r.events = Readiness::kRead;
        // A paced byte whose wait is not over does not watch the descriptor (it is writable
        // at once, which would wake the waiter again and again): the timer brings it.
        if (queued() > 0 && paced <= 0) r.events |= Readiness::kWrite;
    }
    int work = work_timer_ms();
    r.timeout_ms = paced > 0 && (work < 0 || paced < work) ? paced : work;
    return r;
}

void FdPort::on_ready(unsigned events) {
    if (events & Readiness::kClosing) return;
    take_back();
    if ((events & Readiness::kWrite || pacing_.active()) && queued() > 0) write_queue();
    if (events & Readiness::kRead) fill();
}

PortStatus FdPort::status(bool) {
    PortStatus s;
    s.gone = s.lost = gone_and_taken();
    s.queued = queued();
    s.send_stopped = gone_;
    s.dropped = dropped_;
    return s;
}

int FdPort::next_send_ms() const {
    if (!pacing_.active() || fd_ < 0 || gone_ || queued() == 0) return -1;
    return static_cast<int>(pacing_.wait_ms(now_ms()));
}

}  // namespace wexla::posix
