// The common part of the ports that sit on one descriptor: received bytes read in chunks and
// handed out one at a time, a send queue that never drops a byte, and the one report when the
// far end goes away.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/driver.h"
#include "platform/port_report.h"
#include "platform/send_pacing.h"

namespace wexla::posix {

/// Line settings of a backend that has no UART of its own to program (exec:, tcp:, telnet:
/// without the com-port option): kept as they were set and given back as they were.
struct KeptSettings {
    LineBlock line{{9600, 8, 1, 0, 0, 0}};
    uint32_t rate = 9600;
    uint16_t modem = kDtrBit | kRtsBit;

    /// Keeps cells 1 to 4 as given; cell 0 sets the rate unless it is 0.
    void set_line(const LineBlock& b);
    /// Cells 1 to 4 as set; cell 0 the rate when it fits in 16 bits, else 0 (then bit_rate
    /// holds it).
    void get_line(LineBlock& b) const;
    uint16_t modem_lines(int op, uint16_t bits);
    uint32_t bit_rate(int op, uint32_t r);
};

/// A port on one non-blocking descriptor. The waiting loop polls poll_fd() for input, and for
/// output while wants_write() is true; it calls on_ready() with what poll reported (POLLHUP and
/// POLLERR count as readable) and also with (false, false) when next_timer_ms() has run out.
class FdPort : public Driver {
  public:
    ~FdPort() override;
    FdPort(const FdPort&) = delete;
    FdPort& operator=(const FdPort&) = delete;

    /// Op 1 keeps the block, op 0 gives the kept one back; the bytes live in our own buffers.
    void buffer_config(int op, BufferBlock& block) override;
    int recv_byte() override;
    int recv_peek(const uint8_t** data) override;
    void recv_consume(int n) override;
    void send_byte(uint16_t value) override;
    void send_flush() override;
    /// Paced, the queue goes out one byte at a time, each when its wait is over.
    void set_pacing(int char_ms, int line_ms) override { pacing_.set(char_ms, line_ms); }
    int next_send_ms() const override;

    int poll_fd() const override;
    bool wants_write() const override;
    void on_ready(bool readable, bool writable) override;
    /// 0 while received bytes wait in our buffer (so a waiter does not sleep on them), else
    /// the sooner of work_timer_ms() and the wait of the next paced byte (next_send_ms).
    int next_timer_ms() const override;
    /// The backend's own timer; none here.
    int work_timer_ms() const override { return -1; }
    bool received_waiting() const override { return rx_pos_ < rx_len_; }
    size_t send_queued() const override { return queued(); }
    bool send_stopped() const override { return gone_; }
    uint64_t send_dropped() const override { return dropped_; }

    /// True once the far end went away (and, for a device, has not come back yet).
    bool gone() const { return gone_; }
    /// Gone, and every byte received before has been taken.
    bool far_end_gone() const override { return gone_ && rx_pos_ == rx_len_; }
    /// Bytes waiting in the send queue.
    size_t queued() const { return tx_.size() - tx_head_; }
    /// The value that named the port (WEXLA_PORT).
    const std::string& name() const { return name_; }

  protected:
    FdPort(std::string name, platform::PortReporter report);

    int fd() const { return fd_; }
    /// Starts using fd (made non-blocking here) and clears the gone state.
    void attach(int fd);
    /// Closes the descriptor, if any.
    void close_fd();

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
    /// Queues bytes exactly as they are to go on the wire; they are written once a chunk
    /// has gathered (or at send_flush, or when the received bytes run out).
    void queue_raw(const uint8_t* data, size_t n);
    /// Writes as much of the queue as the descriptor takes now.
    void flush();
    /// Reads one chunk into the receive buffer when it is empty; with more, also behind
    /// bytes still waiting there (up to a bound). True when it read something or found the end.
    bool fill(bool more = false);
    bool keep_queue_when_gone_ = false;

  private:
    /// Says the end notice once the receive buffer is empty.
    void say_end_when_taken();

    const std::string name_;
    platform::PortReporter report_;
    int fd_ = -1;
    bool gone_ = false;
    std::string end_notice_;  ///< the end, told once the bytes received before it are taken
    SendPacing pacing_;
    BufferBlock kept_block_;

    std::vector<uint8_t> rx_;
    size_t rx_pos_ = 0, rx_len_ = 0;
    std::vector<uint8_t> tx_;
    size_t tx_head_ = 0;
    size_t tx_next_try_ = 0;  ///< queued() at which queue_raw next tries a write
    uint64_t dropped_ = 0;    ///< queued bytes thrown away because the far end went
};

}  // namespace wexla::posix
