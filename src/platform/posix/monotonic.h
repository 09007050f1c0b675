// The monotonic clock the port backends time their own waits and deadlines by.
#pragma once

#include <time.h>

namespace wexla::posix {

/// Milliseconds of CLOCK_MONOTONIC, which never jumps with the wall clock.
inline long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace wexla::posix
