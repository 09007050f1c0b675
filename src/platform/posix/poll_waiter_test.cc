// Tests of the idle waiting on Linux: the first wait that may block gives memory back, once.
#include "platform/posix/poll_waiter.h"

#include <gtest/gtest.h>

namespace wexla::posix {
namespace {

struct CountingRelease : MemoryRelease {
    void startup_over() override { ++calls; }
    int calls = 0;
};

TEST(PollWaiter, TheFirstWaitThatMayBlockGivesMemoryBackOnce) {
    struct Case {
        const char* what;
        void (*first)(PollWaiter&);
    } cases[] = {
        {"wait", [](PollWaiter& w) { w.wait(1); }},
        {"wait_port", [](PollWaiter& w) { w.wait_port(1); }},
        {"wait_key", [](PollWaiter& w) { w.wait_key(1); }},
        {"pause", [](PollWaiter& w) { w.pause(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CountingRelease release;
        PollWaiter waiter(nullptr, nullptr);
        waiter.release_when_idle(&release);
        // A look that does not block is no idle wait.
        waiter.wait(0);
        waiter.pause(0);
        EXPECT_EQ(release.calls, 0);
        c.first(waiter);
        EXPECT_EQ(release.calls, 1);
        waiter.wait(1);
        waiter.pause(1);
        EXPECT_EQ(release.calls, 1);
    }
}

}  // namespace
}  // namespace wexla::posix
