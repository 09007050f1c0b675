// The common part of the ports that sit on one descriptor: received bytes read in chunks and
// lent in runs, a send queue that never drops a byte, the settings kept as set, and the one
// report when the far end goes away.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/driver.h"
#include "platform/port_report.h"
#include "platform/send_pacing.h"

namespace wexla::posix {

/// A port on one non-blocking descriptor. The waiting loop polls readiness().fd for input,
/// and for output while readiness() asks for it; it calls on_ready() with what poll reported
/// (POLLHUP and POLLERR count as readable) and also with 0 when the timeout has run out.
/// The line settings are kept as set and given back as set; a backend with a UART of its own
/// to program (or a server that drives one) overrides write_line and read_line.
class FdPort : public Driver {
  public:
    ~FdPort() override;
    FdPort(const FdPort&) = delete;
    FdPort& operator=(const FdPort&) = delete;

    LineSettings settings() override;
    /// Paced, the queue goes out one byte at a time, each when its wait is over. The line
    /// goes to write_line when it differs from what was applied last (always the first time),
    /// the window to set_window when it changes.
    void apply(const LineSettings& s) override;
    std::span<const uint8_t> peek() override;
    void consume(size_t n) override;
    void send(std::span<const uint8_t> bytes) override;
    void flush() override;

    Readiness readiness() const override;
    void on_ready(unsigned events) override;
    PortStatus status(bool thorough = false) override;

    /// The descriptor, once the queue has gone out and nothing received waits; -1 otherwise
    /// (and while the far end is gone).
    int lend_line(int timeout_ms) override;

    /// True once the far end went away (and, for a device, has not come back yet).
    bool gone() const { return gone_; }
    /// Gone, and every byte received before has been taken.
    bool gone_and_taken() const { return gone_ && rx_pos_ == rx_len_; }
    /// Bytes waiting in the send queue.
    size_t queued() const {
        std::lock_guard<std::mutex> lock(tx_mutex_);
        return tx_.size() - tx_head_;
    }
    /// Received bytes waiting in the receive buffer.
    size_t buffered() const { return rx_len_ - rx_pos_; }
    /// Milliseconds until a paced byte may go to the line, or -1 when none waits for that.
    int next_send_ms() const;
    /// The value that named the port (WEXLA_PORT).
    const std::string& name() const { return name_; }
    /// Bytes the receive buffer and the send queue hold room for now (they grow with use).
    size_t buffer_bytes() const { return rx_.capacity() + tx_.capacity(); }

  protected:
    FdPort(std::string name, platform::PortReporter report);

    int fd() const { return fd_; }
    /// Starts using fd (made non-blocking here) and clears the gone state.
    void attach(int fd);
    /// Closes the descriptor, if any.
    void close_fd();

    /// The line as the backend has it; the default gives back what was set.
    virtual LineSettings read_line() { return kept_; }
    /// Puts the line on the device; the default keeps it only.
    virtual void write_line(const LineSettings& s) { (void)s; }
    /// Gives the far end's terminal a new size; the default has none to give.
    virtual void set_window(int rows, int cols) {
        (void)rows;
        (void)cols;
    }
    /// The backend's own timer: milliseconds until it wants on_ready(0), or -1.
    virtual int work_timer_ms() const { return -1; }
    /// The line as last set (the rate never 0).
    const LineSettings& kept() const { return kept_; }
    LineSettings& kept() { return kept_; }

    /// Says "<name>: <text>" through the reporter.
    void say(const std::string& text);
    /// Reports the end once ("<name>: port closed: <reason>") and runs after_far_end_gone().
    /// err is the errno of the failed call, 0 for an end of file. The report waits until every
    /// byte received before the end has been taken, so that it comes after them.
    void far_end_gone(int err);
    /// The reason shown for an end; the default is strerror, or "hung up" at end of file.
    virtual std::string end_reason(int err) const;
    /// What happens after the report; the default closes the descriptor and, unless
    /// keep_queue_when_gone_ is set, drops the queued bytes (they can never be delivered).
    virtual void after_far_end_gone();

    /// One non-blocking write; returns the count or -1 with errno.
    virtual ssize_t write_some(const uint8_t* data, size_t n);
    /// Turns n raw bytes just read, in place, into received data bytes; returns how many
    /// there are. The default takes every byte as data.
    virtual size_t take_input(uint8_t* data, size_t n) {
        (void)data;
        return n;
    }
    /// Queues bytes exactly as they are to go on the wire. Into an empty queue they are
    /// written at once as far as the line takes them; behind a queue, once a chunk has
    /// gathered (or at flush, or when the line has room).
    void queue_raw(const uint8_t* data, size_t n);
    /// Reads one chunk into the receive buffer when it is empty; with more, also behind
    /// bytes still waiting there (up to a bound). True when it read something or found the end.
    bool fill(bool more = false);
    /// After lend_line: the descriptor is ours again (non-blocking).
    void take_back();
    bool keep_queue_when_gone_ = false;

  private:
    /// Says the end notice once the receive buffer is empty.
    void say_end_when_taken();
    /// Writes as much of the queue as the descriptor takes now.
    void write_queue();
    /// write_queue with tx_mutex_ held; the errno of a write that failed for good, or 0. The
    /// flusher (from_flusher) leaves paced queues alone.
    int write_locked(bool from_flusher);
    /// A failed write the flusher met: the far end's end, told here on the program's thread.
    void take_flusher_error();
    /// Asks the flusher to write the queue at due (starting it the first time).
    void arm_flusher(std::chrono::steady_clock::time_point due);
    void flusher_main();

    const std::string name_;
    platform::PortReporter report_;
    int fd_ = -1;
    bool gone_ = false;
    bool lent_ = false;       ///< the descriptor is lent to a child, in blocking mode
    std::string end_notice_;  ///< the end, told once the bytes received before it are taken
    SendPacing pacing_;
    LineSettings kept_;
    bool line_applied_ = false;  ///< write_line has had a value

    std::vector<uint8_t> rx_;
    size_t rx_pos_ = 0, rx_len_ = 0;
    size_t read_size_;  ///< the next read asks for this much; it grows while reads fill it
    // The send queue. Bytes into an empty queue are written at once, unless a write went out
    // less than kBurstGap ago: then they wait for the flusher, a thread that writes the queue
    // a moment later, so that a burst of single bytes costs a write every few milliseconds
    // and no byte waits on what the program does next. The flusher only writes; every
    // decision about the line stays on the program's thread. tx_mutex_ guards the queue, the
    // descriptor and lent_ between the two.
    mutable std::mutex tx_mutex_;
    std::vector<uint8_t> tx_;
    size_t tx_head_ = 0;
    size_t tx_next_try_ = 0;  ///< queued bytes at which queue_raw next tries a write
    uint64_t dropped_ = 0;    ///< queued bytes thrown away because the far end went
    std::chrono::steady_clock::time_point last_write_{};
    std::thread flusher_;
    std::condition_variable flusher_wake_;
    bool flusher_armed_ = false, flusher_stop_ = false;
    std::chrono::steady_clock::time_point flusher_due_{};
    std::atomic<int> flusher_errno_{0};
};

}  // namespace wexla::posix
