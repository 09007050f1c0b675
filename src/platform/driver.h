// The port driver: the seven entries through which the program reaches the serial line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/port_report.h"

namespace wexla {

/// Six 16-bit cells: rate (0 when the rate is held by bit_rate), data bits, stop-bit code
/// (1 one, 2 one and a half, 3 two), parity code (0 none, 1 odd, 2 even), flow code (0 none,
/// 1 soft, 2 hard), and a cell written as 0.
struct LineBlock {
    uint16_t cell[6] = {0, 0, 0, 0, 0, 0};
};

/// Two areas lent to the driver: each a length and a segmented address (offset, segment).
struct BufferBlock {
    struct Area {
        uint16_t length = 0;
        uint16_t offset = 0;
        uint16_t segment = 0;
    } area[2];
};

/// Modem-line bits of modem_lines.
constexpr uint16_t kDtrBit = 0x02;
constexpr uint16_t kRtsBit = 0x20;

/// Every entry is also passed on by the recording (comm::SessionRecorder), which stands in
/// front of the port's driver while a session is recorded: a new entry needs a line there.
class Driver {
  public:
    virtual ~Driver() = default;
    /// Entry 1: op 0 reads the current settings into the first five cells, op 1 applies them.
    virtual void line_params(int op, LineBlock& block) = 0;
    /// Entry 2: op 0 returns the bit set of the modem lines; op 1 sets DTR and RTS from bits.
    virtual uint16_t modem_lines(int op, uint16_t bits) = 0;
    /// Entry 6: sends a break on the line (Ctrl+C on an empty command line).
    virtual void send_break() = 0;
    /// Entry 7: op 0 copies the driver's buffer block out, op 1 makes it use the given one.
    virtual void buffer_config(int op, BufferBlock& block) = 0;
    /// Entry 8: the oldest received byte 0 to 255, or -1 when nothing is waiting. Never waits.
    virtual int recv_byte() = 0;
    /// Lends the received bytes waiting now, oldest first, without taking them: sets *data
    /// and returns their count, reading more first when none is buffered (never waits); 0
    /// when nothing is waiting. They stay valid, and stay the driver's, until the next call
    /// on the driver. -1 (the default) means the driver lends nothing: take bytes with
    /// recv_byte, one at a time.
    virtual int recv_peek(const uint8_t** data) {
        *data = nullptr;
        return -1;
    }
    /// Takes the first n bytes of what recv_peek lent (n no more than its count).
    virtual void recv_consume(int n) { (void)n; }
    /// Entry 9: queues the low 8 bits of value for sending. Never loses a byte. The queue
    /// goes to the line in chunks: when enough has gathered, at send_flush, and whenever the
    /// driver finds its received bytes all taken.
    virtual void send_byte(uint16_t value) = 0;
    /// Hands the queued bytes to the line now, as far as it takes them without waiting (the
    /// rest goes as soon as it can). Called before the program blocks, so that no byte is
    /// held back while it waits.
    virtual void send_flush() {}
    /// Entry 15: op 0 returns the line rate in bit/s; op 1 sets it.
    virtual uint32_t bit_rate(int op, uint32_t rate) = 0;

    // Beyond the seven entries.
    /// Pacing of the bytes sent from now on, queued ones included: after each byte goes to
    /// the line, the next waits char_ms milliseconds, and line_ms more after a CR or LF.
    /// 0 and 0 (the start) send as fast as the line takes them. The wait never holds up the
    /// program: the bytes wait in the send queue.
    virtual void set_pacing(int char_ms, int line_ms) {
        (void)char_ms;
        (void)line_ms;
    }
    /// The console's window size changed (or is first known): a port that gives a program
    /// a terminal of its own passes it on.
    virtual void window_size(int rows, int cols) {
        (void)rows;
        (void)cols;
    }
    /// Milliseconds until a paced byte may go to the line, or -1 when none waits for that.
    virtual int next_send_ms() const { return -1; }

    // Waiting support, beyond the seven entries: the descriptor to poll for input (-1 when
    // there is none), whether queued output waits for the descriptor to become writable, and
    // the work to do when poll reports it ready.
    virtual int poll_fd() const { return -1; }
    virtual bool wants_write() const { return false; }
    virtual void on_ready(bool /*readable*/, bool /*writable*/) {}
    /// True once the far end has gone for good (the command ended, the connection closed)
    /// and no received byte is left: nothing can arrive any more. A device that may come
    /// back is not gone for good.
    virtual bool far_end_gone() const { return false; }
    /// True while the far end is not there and no received byte is left: gone for good, or a
    /// device that went away and may still come back. The hangup piece of a wait reacts to it.
    virtual bool far_end_lost() const { return far_end_gone(); }
    /// The exit status of the program at the far end once it has ended, as system gives a
    /// child's (the code; kEndedByInterrupt; kEndedBySignal + the signal); -1 while it runs
    /// and when the far end is no program of ours.
    virtual int peer_status() { return -1; }
    /// Milliseconds until the driver wants to be woken for its own work (reconnecting), or
    /// -1 when it has none.
    virtual int next_timer_ms() const { return -1; }
    /// As next_timer_ms, leaving out the wake-up for received bytes already waiting: for a
    /// wait that leaves received bytes where they are (a key being waited for).
    virtual int work_timer_ms() const { return next_timer_ms(); }
    /// True while received bytes wait in the driver's own buffer.
    virtual bool received_waiting() const { return false; }

    // The send queue, for the close: what is still to go out, and what was thrown away.
    /// Bytes queued by send_byte and not yet written.
    virtual size_t send_queued() const { return 0; }
    /// True when queued bytes cannot go out now, because the far end has gone.
    virtual bool send_stopped() const { return false; }
    /// Bytes of the queue thrown away since the open because the far end went.
    virtual uint64_t send_dropped() const { return 0; }
    /// Set by the program when the port opens: the driver calls hook once for each fault it
    /// finds in what the program sent (a replayed far end that expected other bytes), and
    /// the program counts it as a failure of the script. Drivers that find none ignore it.
    virtual void set_fault_hook(std::function<void()> hook) { (void)hook; }
    /// Called by the program just before it lets the driver go, while its reporter and fault
    /// hook still work: the driver says what it still has to say. (The destructor reports
    /// nothing.)
    virtual void closing() {}
};

/// Opens the port named by the environment (WEXLA_PORT). Returns the driver, or nullptr: with
/// *error empty when no port is configured, else with one line naming the value and the reason.
/// The driver tells later events (far end gone, back) through report.
using DriverFactory = std::unique_ptr<Driver> (*)(std::string* error,
                                                  platform::PortReporter report);

}  // namespace wexla
