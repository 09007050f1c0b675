// Buffered, never-waiting byte transfer over one descriptor, shared by the port backends.
#include "platform/posix/fd_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/monotonic.h"

namespace wexla::posix {

namespace {

constexpr size_t kChunk = 64 * 1024;
// Received bytes kept at most while a backend reads ahead of the program (telnet answers).
constexpr size_t kMaxBacklog = 1024 * 1024;
// Received bytes lent at most by one recv_peek.
constexpr size_t kMaxRun = kChunk;
// Queued bytes that make queue_raw try a write: one write(2) per chunk of sent bytes.
constexpr size_t kSendChunk = 16 * 1024;

}  // namespace

void KeptSettings::set_line(const LineBlock& b) {
    if (b.cell[0] != 0) rate = b.cell[0];
    for (int i = 1; i < 5; ++i) line.cell[i] = b.cell[i];
}

void KeptSettings::get_line(LineBlock& b) const {
    b.cell[0] = rate <= 0xFFFF ? static_cast<uint16_t>(rate) : 0;
    for (int i = 1; i < 5; ++i) b.cell[i] = line.cell[i];
}

uint16_t KeptSettings::modem_lines(int op, uint16_t bits) {
    if (op == 1) modem = bits & (kDtrBit | kRtsBit);
    return modem;
}

uint32_t KeptSettings::bit_rate(int op, uint32_t r) {
    if (op == 1) rate = r;
    return rate;
}

FdPort::FdPort(std::string name, platform::PortReporter report)
    : name_(std::move(name)), report_(std::move(report)), rx_(kChunk) {}

FdPort::~FdPort() { close_fd(); }

void FdPort::attach(int fd) {
    close_fd();
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    fd_ = fd;
    gone_ = false;
}

void FdPort::close_fd() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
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
        dropped_ += queued();
        tx_.clear();
        tx_head_ = 0;
        tx_next_try_ = 0;
    }
}

void FdPort::buffer_config(int op, BufferBlock& block) {
    if (op == 1)
        kept_block_ = block;
    else if (op == 0)
        block = kept_block_;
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
        if (rx_.size() - rx_len_ < kChunk) rx_.resize(rx_len_ + kChunk);
    }
    for (;;) {
        ssize_t n = read(fd_, rx_.data() + rx_len_, rx_.size() - rx_len_);
        if (n > 0) {
            rx_len_ += take_input(rx_.data() + rx_len_, static_cast<size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        far_end_gone(n == 0 ? 0 : errno);
        return true;
    }
}

int FdPort::recv_byte() {
    if (rx_pos_ < rx_len_) return rx_[rx_pos_++];
    // The receive step is the steady heartbeat of the program: let queued output move on
    // here too, so it never depends on the waiting loop alone.
    if (queued() > 0) flush();
    fill();
    if (rx_pos_ < rx_len_) return rx_[rx_pos_++];
    say_end_when_taken();
    return -1;
}

int FdPort::recv_peek(const uint8_t** data) {
    if (rx_pos_ == rx_len_) {
        if (queued() > 0) flush();  // as recv_byte does
        fill();
        if (rx_pos_ == rx_len_) say_end_when_taken();
    }
    *data = rx_.data() + rx_pos_;
    return static_cast<int>(std::min(rx_len_ - rx_pos_, kMaxRun));
}

void FdPort::recv_consume(int n) {
    if (n > 0) rx_pos_ = std::min(rx_len_, rx_pos_ + static_cast<size_t>(n));
}

void FdPort::send_byte(uint16_t value) {
    uint8_t b = static_cast<uint8_t>(value & 0xFF);
    queue_raw(&b, 1);
}

void FdPort::send_flush() {
    if (queued() > 0) flush();
}

void FdPort::queue_raw(const uint8_t* data, size_t n) {
    if (gone_ && !keep_queue_when_gone_) {
        dropped_ += n;
        return;
    }
    tx_.insert(tx_.end(), data, data + n);
    // Another chunk gathered: write what the descriptor takes. A blocked descriptor is tried
    // again a chunk later (or when poll reports it writable), not at every byte.
    if (queued() >= tx_next_try_ + kSendChunk) flush();
}

ssize_t FdPort::write_some(const uint8_t* data, size_t n) { return write(fd_, data, n); }

void FdPort::flush() {
    if (fd_ < 0) return;
    while (tx_head_ < tx_.size()) {
        size_t want = tx_.size() - tx_head_;
        long now = 0;
        if (pacing_.active()) {
            now = now_ms();
            if (pacing_.wait_ms(now) > 0) break;  // the timer brings the next byte
            want = 1;
        }
        ssize_t n = write_some(tx_.data() + tx_head_, want);
        if (n > 0) {
            if (pacing_.active()) pacing_.sent(tx_[tx_head_], now);
            tx_head_ += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;  // full: later
        far_end_gone(errno);
        return;
    }
    if (tx_head_ == tx_.size()) {
        tx_.clear();
        tx_head_ = 0;
    } else if (tx_head_ >= kChunk && tx_head_ * 2 >= tx_.size()) {
        // Drop the part already written so a long-blocked queue does not keep it.
        tx_.erase(tx_.begin(), tx_.begin() + static_cast<std::ptrdiff_t>(tx_head_));
        tx_head_ = 0;
    }
    tx_next_try_ = queued();
}

int FdPort::poll_fd() const { return gone_ ? -1 : fd_; }

bool FdPort::wants_write() const {
    // A paced byte whose wait is not over does not watch the descriptor (it is writable at
    // once, which would wake the waiter again and again): the timer brings it.
    return fd_ >= 0 && !gone_ && queued() > 0 && next_send_ms() <= 0;
}

void FdPort::on_ready(bool readable, bool writable) {
    if ((writable || pacing_.active()) && queued() > 0) flush();
    if (readable) fill();
}

int FdPort::next_send_ms() const {
    if (!pacing_.active() || fd_ < 0 || gone_ || queued() == 0) return -1;
    return static_cast<int>(pacing_.wait_ms(now_ms()));
}

int FdPort::next_timer_ms() const {
    if (rx_pos_ < rx_len_) return 0;
    int paced = next_send_ms();
    int work = work_timer_ms();
    if (paced <= 0) return work;
    return work >= 0 && work < paced ? work : paced;
}

}  // namespace wexla::posix
