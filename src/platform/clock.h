// The clock: local time of day and date, and a monotonic clock for deadlines.
#pragma once

#include <cstdint>

namespace wexla {

struct LocalTime {
    int year, month, day;  // month 1 to 12
    int hour, minute, second;
    int millisecond = 0;  // 0 to 999; only local_time_at fills it
};

class Clock {
  public:
    virtual ~Clock() = default;
    /// Local wall-clock time and date.
    virtual LocalTime local_time() = 0;
    /// Milliseconds on a clock that never jumps; deadlines of time-outs are taken on it.
    virtual int64_t monotonic_ms() = 0;
    /// The same clock read at less cost, a few milliseconds behind at most (never ahead): for
    /// a loop that looks at a deadline many times a millisecond while it is busy.
    virtual int64_t coarse_ms() { return monotonic_ms(); }
    /// Seconds since the epoch (the random generator's seed).
    virtual int64_t calendar_seconds() = 0;
    /// Local wall-clock time and date, to the millisecond, of the moment the monotonic clock
    /// read monotonic_ms (now or earlier).
    virtual LocalTime local_time_at(int64_t monotonic_ms) {
        (void)monotonic_ms;
        return local_time();
    }

    /// Seconds since local midnight, 0 to 86399.
    int32_t clock_seconds() {
        LocalTime t = local_time();
        return t.hour * 3600 + t.minute * 60 + t.second;
    }
};

}  // namespace wexla
