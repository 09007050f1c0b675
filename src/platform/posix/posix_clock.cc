// The clock on Linux: local time from localtime_r, deadlines on CLOCK_MONOTONIC.
#include "platform/posix/posix_clock.h"

#include <ctime>

namespace wexla::posix {

// Works in whole seconds; the last field, which local_time_at fills with milliseconds, keeps its
// default.
LocalTime PosixClock::local_time() {
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    return LocalTime{
        tm.tm_year + 1900, tm.tm_mon + 1,
        tm.tm_mday,        tm.tm_hour,
        tm.tm_min,         tm.tm_sec > 59 ? 59 : tm.tm_sec};  // a leap second stays in the minute
}

int64_t PosixClock::monotonic_ms() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Rounds down: 2 s and 345678901 ns give 2345.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Shares monotonic_ms's time base but advances only with the kernel tick, so it can lag slightly
// behind; cheaper to read.
int64_t PosixClock::coarse_ms() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Counts back from the present wall clock, so a clock set since that moment shifts the answer too.
LocalTime PosixClock::local_time_at(int64_t monotonic) {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t wall = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    int64_t passed = monotonic_ms() - monotonic;
    // A moment still ahead counts as now. With wall 10000250 and passed 500, 9999750 remains:
    // second 9999, millisecond 750.
    if (passed > 0) wall -= passed;
    time_t sec = static_cast<time_t>(wall / 1000);
    struct tm tm {};
    localtime_r(&sec, &tm);
    return LocalTime{tm.tm_year + 1900,
                     tm.tm_mon + 1,
                     tm.tm_mday,
                     tm.tm_hour,
                     tm.tm_min,
                     tm.tm_sec > 59 ? 59 : tm.tm_sec,
                     static_cast<int>(wall % 1000)};
}

// Independent of time zone, unlike the LocalTime methods.
int64_t PosixClock::calendar_seconds() { return static_cast<int64_t>(time(nullptr)); }

}  // namespace wexla::posix
