// The display of received text: line-end maps, line stamps and the hexadecimal view.
#include "comm/display.h"

#include <algorithm>
#include <cstdio>

#include "comm/comm_state.h"
#include "vm/layout.h"

namespace wexla::comm {
namespace {

using namespace layout;

constexpr int kHexPerLine = 16;

// The time a byte of the piece was taken from the port: that of the last run noted at or
// before it. Bytes taken before timestamps was turned on have none: they came no later than
// the first run noted after them (now, when there is none).
class ArrivalCursor {
  public:
    ArrivalCursor(const std::vector<DisplayState::Arrival>& a, int64_t now)
        : a_(a), unknown_(a.empty() ? now : a.front().ms) {}
    int64_t at(int offset) {
        while (next_ < a_.size() && a_[next_].offset <= offset) ms_ = a_[next_++].ms;
        return ms_ < 0 ? unknown_ : ms_;
    }

  private:
    const std::vector<DisplayState::Arrival>& a_;
    int64_t unknown_;
    size_t next_ = 0;
    int64_t ms_ = -1;
};

// Appends the stamp of a line whose first byte arrived at ms; *prev is the arrival of the
// previous line of the same stream, updated here.
void stamp(Machine& m, int mode, int64_t ms, int64_t* prev, std::string* out) {
    const DisplayState& d = display_state(m);
    int64_t elapsed = 0;
    if (mode == 2) elapsed = ms - d.start_ms;
    if (mode == 3) elapsed = ms - (*prev >= 0 ? *prev : d.start_ms);  // the first: since start
    *prev = ms;
    LocalTime when{};
    if ((mode == 1 || mode == 4) && m.clock) when = m.clock->local_time_at(ms);
    *out += format_stamp(mode, when, elapsed);
}

// One byte of the hexadecimal view.
void hex_byte(DisplayState& d, uint8_t c) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x ", c);
    d.screen += b;
    if (++d.hex_column == kHexPerLine) {
        d.screen += '\n';
        d.hex_column = 0;
    }
}

}  // namespace

std::string format_stamp(int mode, const LocalTime& t, int64_t elapsed_ms) {
    char b[48];
    switch (mode) {
        case 1:
            std::snprintf(b, sizeof b, "%02d:%02d:%02d.%03d ", t.hour, t.minute, t.second,
                          t.millisecond);
            return b;
        case 2:
        case 3: {
            if (elapsed_ms < 0) elapsed_ms = 0;  // a clock that stepped back shows no minus
            std::snprintf(b, sizeof b, "+%04lld.%03lld ", static_cast<long long>(elapsed_ms / 1000),
                          static_cast<long long>(elapsed_ms % 1000));
            return b;
        }
        case 4:
            std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03d ", t.year, t.month,
                          t.day, t.hour, t.minute, t.second, t.millisecond);
            return b;
        default:
            return "";
    }
}

DisplayState& display_state(Machine& m) { return comm_state(m).display; }

bool display_active(Machine& m) {
    return m.var(kTimestamps) != 0 || m.var(kHexview) != 0 || m.var(kImap) != 0 ||
           display_state(m).hex_column > 0;
}

void note_arrival(Machine& m, int offset) {
    if (m.var(kTimestamps) == 0 || !m.clock) return;
    DisplayState& d = display_state(m);
    int64_t now = m.clock->monotonic_ms();
    if (!d.arrivals.empty() && d.arrivals.back().ms == now) return;  // the same moment
    d.arrivals.push_back({offset, now});
}

void display_piece(Machine& m, const uint8_t* piece, int n) {
    DisplayState& d = display_state(m);
    int mode = m.var(kTimestamps);
    int imap = m.var(kImap);
    bool hex = m.var(kHexview) != 0;
    d.screen.clear();
    d.log.clear();
    int64_t now = m.clock ? m.clock->monotonic_ms() : 0;
    ArrivalCursor when(d.arrivals, now);
    // A line's time is made once, at its first byte, and serves the screen and the log alike;
    // it is never earlier than the line before, of either view.
    int stamped_at = -1;
    int64_t stamped_ms = 0;
    auto line_time = [&](int i) {
        if (stamped_at != i) {
            stamped_ms = std::max(when.at(i), d.last_stamp_ms);
            d.last_stamp_ms = stamped_ms;
            stamped_at = i;
        }
        return stamped_ms;
    };
    bool end_hex_line = !hex && d.hex_column > 0;  // hexview went off in the middle of a line
    if (end_hex_line) d.hex_column = 0;
    for (int i = 0; i < n; ++i) {
        uint8_t out[2];
        int k = map_byte(imap, piece[i], false, out);
        for (int j = 0; j < k; ++j) {
            if (d.line_start && mode != 0) stamp(m, mode, line_time(i), &d.prev_text, &d.log);
            d.line_start = out[j] == '\n';
            d.log += static_cast<char>(out[j]);
        }
        if (hex) {
            if (d.hex_column == 0 && mode != 0)
                stamp(m, mode, line_time(i), &d.prev_hex, &d.screen);
            hex_byte(d, piece[i]);
        }
    }
    if (!hex) {
        if (end_hex_line) d.screen.push_back('\n');  // screen is empty here
        d.screen += d.log;
    }
    d.arrivals.clear();
}

void display_dropped(Machine& m, uint8_t c) {
    DisplayState& d = display_state(m);
    d.screen.clear();
    d.log.clear();
    if (m.var(kHexview) == 0) return;
    int mode = m.var(kTimestamps);
    if (d.hex_column == 0 && mode != 0) {
        int64_t now = m.clock ? m.clock->monotonic_ms() : 0;
        int64_t ms = std::max(now, d.last_stamp_ms);
        d.last_stamp_ms = ms;
        stamp(m, mode, ms, &d.prev_hex, &d.screen);
    }
    hex_byte(d, c);
}

}  // namespace wexla::comm
