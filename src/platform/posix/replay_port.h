// The port on a session file: it plays the far end's side of a recorded session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/driver.h"
#include "platform/port_report.h"
#include "platform/posix/fd_port.h"
#include "platform/session_file.h"

namespace wexla::posix {

/// Plays the far end of a recorded session. Received events are handed to the program in
/// order, each after its recorded gap (cut to the header's maxgap); at a sent event (or a
/// break) the replay waits until the program has sent the same bytes, which it may also
/// have sent earlier. When the program sends anything else, the replay reports the event's
/// line, what it expected and what came, counts a fault (status), and hangs up; at the end
/// event it hangs up too. So is a recorded send the program has not wholly made when it
/// closes the port, and what it sends after the end. The bytes of a secret send are never
/// shown, only counted. The settings are kept as set and change nothing.
class ReplayPort : public Driver {
  public:
    /// Milliseconds on a clock that never jumps.
    using Now = std::function<int64_t()>;

    /// Reads and checks the session file at path, which must be a regular file of at most
    /// 64 MB; name is the whole port value. Returns nullptr with *error "<name>: <reason>"
    /// (naming the line of a malformed file).
    static std::unique_ptr<ReplayPort> open(const std::string& name, const std::string& path,
                                            std::string* error, platform::PortReporter report);
    /// A replay of session, timed by now (the monotonic clock when empty).
    ReplayPort(std::string name, platform::Session session, platform::PortReporter report,
               Now now = {});

    LineSettings settings() override { return kept_; }
    void apply(const LineSettings& s) override;
    /// The event a break line of the file expects.
    void send_break() override;
    std::span<const uint8_t> peek() override;
    void consume(size_t n) override;
    void send(std::span<const uint8_t> bytes) override;
    void flush() override {}
    /// No descriptor; the timer brings the received events when they are due, and, after a
    /// mismatch, its report.
    Readiness readiness() const override;
    /// Plays what is due. With kClosing, says a mismatch that was still being collected, or
    /// a recorded send or break not made.
    void on_ready(unsigned events) override;
    PortStatus status(bool thorough = false) override;
    int lend_line(int) override { return -1; }

    /// True once the replay has hung up.
    bool gone() const { return gone_; }

  private:
    static constexpr int kBreak = -1;  ///< a break among the sent items

    /// Delivers the received events that are due, matches what was sent, hangs up at the
    /// end; says a mismatch that is complete.
    void advance();
    /// When received events (or the end) become due: ms on now_, or -1 when the replay
    /// waits for the program.
    int64_t due_ms() const;
    /// Compares the sent items with the event at the cursor; false once they differ.
    bool match_sent();
    /// Says the mismatch found, calls the fault hook and hangs up.
    void report_mismatch();
    void hang_up();
    std::string describe_expected() const;
    void send_byte(uint8_t b);
    /// The program is done: what it has not sent of the event at the cursor is a mismatch.
    void closing();
    /// When the next received event or the end is due, leaving out bytes already waiting.
    int work_timer_ms() const;
    /// After the hang-up: takes an item the program sent (a mismatch when the replay ended at
    /// the end event). False while the replay still plays.
    bool extra_after_end(int item);

    const std::string name_;
    const std::string shown_name_;  ///< name_ as messages show it
    platform::Session session_;
    platform::PortReporter report_;
    Now now_;
    uint32_t faults_ = 0;
    LineSettings kept_;

    size_t cursor_ = 0;      ///< the next event to play
    size_t matched_ = 0;     ///< bytes of the sent event at the cursor already matched
    int64_t last_done_;      ///< when the event before the cursor was played (on now_)
    std::vector<int> sent_;  ///< sent items not matched yet (bytes, kBreak)
    std::vector<uint8_t> rx_;
    size_t rx_pos_ = 0;
    bool gone_ = false;
    bool ended_at_end_ = false;  ///< the hang-up was the end event's
    bool extra_said_ = false;    ///< what came after the end was said

    // A mismatch being collected: what came, until as many items came as the event
    // expects or the program turns to something else.
    bool diverged_ = false;
    size_t diverged_event_ = 0;
    std::vector<int> came_;
};

}  // namespace wexla::posix
