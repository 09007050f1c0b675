// The pacing of a send queue: how long the next byte waits after the last one went out.
#pragma once

#include <algorithm>
#include <cstdint>

namespace wexla {

/// After each byte goes to the line the next waits char_ms milliseconds, and line_ms more
/// after a CR or LF, for devices without flow control that lose bytes sent back to back.
/// Inactive (both 0) it never holds a byte back.
class SendPacing {
  public:
    void set(int char_ms, int line_ms) {
        char_ms_ = std::max(0, char_ms);
        line_ms_ = std::max(0, line_ms);
    }
    bool active() const { return char_ms_ > 0 || line_ms_ > 0; }
    /// Milliseconds from now_ms until the next byte may go; 0 when it may go now.
    int64_t wait_ms(int64_t now_ms) const {
        return active() && next_ms_ > now_ms ? next_ms_ - now_ms : 0;
    }
    /// The byte went to the line at now_ms.
    void sent(uint8_t byte, int64_t now_ms) {
        next_ms_ = now_ms + char_ms_ + (byte == '\r' || byte == '\n' ? line_ms_ : 0);
    }

  private:
    int char_ms_ = 0, line_ms_ = 0;
    int64_t next_ms_ = 0;
};

}  // namespace wexla
