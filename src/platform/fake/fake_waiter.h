// Waiting in tests: time passes on the fake clock instead of the process sleeping.
#pragma once

#include "platform/fake/fake_clock.h"
#include "platform/waiter.h"

namespace wexla::fake {

class FakeWaiter : public Waiter {
  public:
    explicit FakeWaiter(FakeClock& clock) : clock_(clock) {}
    void wait(int timeout_ms) override {
        ++waits;
        clock_.advance_ms(timeout_ms < 0 || timeout_ms > 1000 ? 1000
                                                              : (timeout_ms ? timeout_ms : 1));
    }
    void pause(int timeout_ms) override {
        ++pauses;
        clock_.advance_ms(timeout_ms > 0 ? timeout_ms : 1);
    }
    int waits = 0;
    int pauses = 0;

  private:
    FakeClock& clock_;
};

}  // namespace wexla::fake
