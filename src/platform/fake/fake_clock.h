// A clock for tests: time stands still until the test (or a wait) advances it.
#pragma once

#include "platform/clock.h"

namespace wexla::fake {

class FakeClock : public Clock {
  public:
    LocalTime local_time() override { return local_time_at(now_ms_ / 1000 * 1000); }
    LocalTime local_time_at(int64_t ms) override {
        int64_t s = start_of_day_ + ms / 1000;
        LocalTime t = date_;
        t.millisecond = static_cast<int>(ms % 1000);
        t.hour = static_cast<int>(s / 3600 % 24);
        t.minute = static_cast<int>(s / 60 % 60);
        t.second = static_cast<int>(s % 60);
        return t;
    }
    int64_t monotonic_ms() override { return now_ms_; }
    int64_t calendar_seconds() override { return 800000000 + now_ms_ / 1000; }

    void advance_ms(int64_t ms) { now_ms_ += ms; }
    /// Sets the time of day at monotonic 0 (seconds since midnight).
    void set_time_of_day(int h, int m, int s) { start_of_day_ = h * 3600 + m * 60 + s; }
    void set_date(int y, int mo, int d) { date_ = {y, mo, d, 0, 0, 0}; }

  private:
    int64_t now_ms_ = 0;
    int64_t start_of_day_ = 12 * 3600;
    LocalTime date_{1995, 4, 9, 0, 0, 0};
};

}  // namespace wexla::fake
