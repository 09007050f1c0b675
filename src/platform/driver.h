// The port driver: the line's settings as one value, a byte stream in both directions, one
// readiness query for the waiting loop, and the hand-over of the line to a child program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/port_report.h"

namespace wexla {

/// Everything about the line a program can set, as one value. The driver keeps what it
/// cannot apply (a port without a UART) and gives it back as it was set; a device gives what
/// it really has, so a setting it refuses does not show.
struct LineSettings {
    uint32_t rate = 9600;    ///< bit/s; in apply, 0 leaves the rate as it is
    uint16_t data_bits = 8;  ///< 5 to 8
    uint16_t stop_code = 1;  ///< 1 one stop bit, 2 one and a half, 3 two
    uint16_t parity = 0;     ///< 0 none, 1 odd, 2 even
    uint16_t flow = 0;       ///< 0 none, 1 soft (XON/XOFF), 2 hard (RTS/CTS)
    bool dtr = true;
    bool rts = true;
    /// Pacing of the bytes sent from now on, queued ones included: after each byte goes to
    /// the line the next waits char_ms milliseconds, and line_ms more after a CR or LF. 0 and
    /// 0 send as fast as the line takes them. The wait never holds up the program.
    int char_ms = 0;
    int line_ms = 0;
    /// The size of the terminal the far end sees (a command on a pty of its own); 0 keeps it.
    int rows = 0;
    int cols = 0;

    /// The same line (rate, codes, modem lines), whatever the pacing and the window.
    bool same_line(const LineSettings& o) const {
        return rate == o.rate && data_bits == o.data_bits && stop_code == o.stop_code &&
               parity == o.parity && flow == o.flow && dtr == o.dtr && rts == o.rts;
    }
};

/// What the waiting loop watches for the driver.
struct Readiness {
    static constexpr unsigned kRead = 1;   ///< the descriptor may have input
    static constexpr unsigned kWrite = 2;  ///< queued output waits for room
    /// Not for poll: given to on_ready when the program is about to let the driver go.
    static constexpr unsigned kClosing = 4;
    int fd = -1;          ///< the descriptor to poll; -1 none
    unsigned events = 0;  ///< kRead, kWrite
    /// Milliseconds until the driver wants on_ready(0) for its own work (a paced byte's turn,
    /// reconnecting, a replayed event); -1 when it has none. Received bytes already buffered
    /// are not counted here: see buffered.
    int timeout_ms = -1;
    /// Received bytes the driver holds and nobody has taken yet (peek lends them at once).
    size_t buffered = 0;
};

/// Where the line stands: the far end, the send queue, faults the far end found.
struct PortStatus {
    /// The far end has gone for good (the command ended, the connection closed) and no
    /// received byte is left: nothing can arrive any more. A device that may come back is
    /// never gone for good.
    bool gone = false;
    /// The far end is not there and no received byte is left: gone for good, or a device that
    /// went away and may still come back.
    bool lost = false;
    /// Bytes given to send and not yet written (thorough: also those written to a command's
    /// pty that it has not read yet).
    size_t queued = 0;
    /// Queued bytes cannot go out now, because the far end has gone.
    bool send_stopped = false;
    /// Bytes of the queue thrown away since the open because the far end went.
    uint64_t dropped = 0;
    /// Faults the far end found in what the program sent since the open (a replayed far end
    /// that expected other bytes); the program counts each as a failure of the script.
    uint32_t faults = 0;
    /// The exit status of the program at the far end once it has ended, as system gives a
    /// child's (the code; kEndedByInterrupt; kEndedBySignal + the signal); -1 while it runs
    /// and when the far end is no program of ours. Thorough: waits a moment for a command
    /// whose terminal has just closed.
    int peer = -1;
};

class Driver {
  public:
    virtual ~Driver() = default;

    /// The line settings now.
    virtual LineSettings settings() = 0;
    /// Applies the whole value; a backend changes on the line only what differs.
    virtual void apply(const LineSettings& s) = 0;
    /// Sends a break on the line, after every byte given to send before it.
    virtual void send_break() = 0;

    /// Lends the received bytes waiting now, oldest first, without taking them, reading more
    /// first when none is buffered (never waits); empty when nothing is waiting. They stay
    /// valid, and stay the driver's, until the next call on the driver.
    virtual std::span<const uint8_t> peek() = 0;
    /// Takes the first n bytes of what peek lent (n no more than its size).
    virtual void consume(size_t n) = 0;
    /// Queues bytes for sending; never loses one. When the queue is empty and the line takes
    /// them, they are written at once; bytes that find a queue wait behind it, and the queue
    /// goes out in large writes as the line takes it.
    virtual void send(std::span<const uint8_t> bytes) = 0;
    /// Hands the queued bytes to the line now, as far as it takes them without waiting.
    virtual void flush() = 0;

    /// What to watch for the driver now.
    virtual Readiness readiness() const = 0;
    /// The work to do when poll reported the descriptor ready (Readiness events; a hang-up or
    /// an error counts as kRead), or, with 0, when readiness' timeout_ms ran out. With
    /// kClosing, the program is about to let the driver go while its reporter still works:
    /// the driver says what it still has to say. (The destructor reports nothing.)
    virtual void on_ready(unsigned events) = 0;
    /// Where the line stands. thorough looks further, at a cost (the close, peerstatus).
    virtual PortStatus status(bool thorough = false) = 0;

    /// Hands the line to a program that speaks on it by itself (portrun): sends what is
    /// queued, waiting at most timeout_ms, and lends the descriptor of the line in blocking
    /// mode for a child's standard input and output, until the next call on the driver
    /// (which takes it back). -1 when the driver has no descriptor to lend, or when its queue
    /// or its receive buffer is not empty: then the caller relays between the child and the
    /// driver through the stream above. The caller first takes every received byte still
    /// buffered, so none is lost.
    virtual int lend_line(int timeout_ms) = 0;
};

/// Opens the port named by the environment (WEXLA_PORT). Returns the driver, or nullptr: with
/// *error empty when no port is configured, else with one line naming the value and the reason.
/// The driver tells later events (far end gone, back) through report.
using DriverFactory = std::unique_ptr<Driver> (*)(std::string* error,
                                                  platform::PortReporter report);

}  // namespace wexla
