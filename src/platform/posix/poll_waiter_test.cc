// Tests of the idle waiting on Linux: when a wait gives memory back.
#include "platform/posix/poll_waiter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/posix/posix_console.h"

namespace wexla::posix {
namespace {

struct CountingRelease : MemoryRelease {
    void quiet() override { ++calls; }
    int calls = 0;
};

TEST(PollWaiter, TheFirstWaitThatMayBlockGivesMemoryBack) {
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
        waiter.release_when_idle(&release, 10);
        // A look that does not block is no idle wait.
        waiter.wait(0);
        waiter.pause(0);
        EXPECT_EQ(release.calls, 0);
        c.first(waiter);
        EXPECT_EQ(release.calls, 1);
        // Nothing happened since: quiet waits give nothing back again, however long.
        waiter.wait(30);
        waiter.pause(30);
        EXPECT_EQ(release.calls, 1);
    }
}

TEST(PollWaiter, AQuietSpellAfterABusyOneGivesMemoryBackOnce) {
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    PosixConsole console(keys[0]);
    PollWaiter waiter(&console, nullptr);
    CountingRelease release;
    waiter.release_when_idle(&release, 20);
    waiter.wait(1);
    ASSERT_EQ(release.calls, 1);

    // A key ends a wait: the session was busy.
    ASSERT_EQ(write(keys[1], "a", 1), 1);
    waiter.wait(-1);
    EXPECT_EQ(release.calls, 1);
    // A wait no longer than the quiet spell gives nothing back; a longer one does, once
    // the spell has passed, and waits on for the rest of its time.
    waiter.wait(20);
    EXPECT_EQ(release.calls, 1);
    waiter.wait(60);
    EXPECT_EQ(release.calls, 2);
    waiter.wait(60);
    waiter.pause(60);
    EXPECT_EQ(release.calls, 2);
    // A key during the spell: nothing is given back, and the wait ends for the key.
    ASSERT_EQ(write(keys[1], "b", 1), 1);
    waiter.wait(-1);
    ASSERT_EQ(write(keys[1], "c", 1), 1);
    waiter.wait(60);
    EXPECT_EQ(release.calls, 2);
    waiter.pause(60);
    EXPECT_EQ(release.calls, 3);
    close(keys[0]);
    close(keys[1]);
}

}  // namespace
}  // namespace wexla::posix
