// The clock on Linux: local time from localtime_r, deadlines on CLOCK_MONOTONIC.
#pragma once

#include "platform/clock.h"

namespace wexla::posix {

class PosixClock : public Clock {
  public:
    /// Local wall-clock time and date (the TZ rules of the process).
    LocalTime local_time() override;
    /// Milliseconds of CLOCK_MONOTONIC, which never jumps with the wall clock.
    int64_t monotonic_ms() override;
    int64_t coarse_ms() override;
    /// Seconds since the epoch.
    int64_t calendar_seconds() override;
    /// The wall clock now, less the monotonic time passed since monotonic_ms.
    LocalTime local_time_at(int64_t monotonic_ms) override;
};

}  // namespace wexla::posix
