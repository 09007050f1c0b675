// Tests of rand, time, date, sleep and getch on the fake clock and console.
#include <gtest/gtest.h>

#include "testing/test_machine.h"
#include "vm/engine.h"
#include "vm/opcodes.h"
#include "vm/stack.h"

namespace wexla::vm {
namespace {

// Runs the time and random-number instructions against a fake clock, waiter and console, so no
// test waits in real time. The fixture's run sets A, passes B through as it is and returns A
// afterwards, which serves both instructions that answer in A and those that must preserve it.
// Sleep is judged by how far the fake monotonic clock moved.
struct TimeOps : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;
    int run(Op op, int a = 0) { return t.op_a(op, a, m.reg_b()); }
};

TEST_F(TimeOps, RandIsTheLinearCongruentialSequence) {
    m.rand_state = 12345;
    // The result is bits 16 to 30 of the new state: 12345 * 22695477 + 1 is 1002789326 modulo
    // 2^32, and shifting that right by 16 gives 15301.
    EXPECT_EQ(run(Op::rand_), 15301);
    EXPECT_EQ(run(Op::rand_), 24996);
    EXPECT_EQ(run(Op::rand_), 10921);
    // Three steps multiplied out; unsigned arithmetic wraps modulo 2^32 just as the generator
    // does.
    EXPECT_EQ(m.rand_state,
              12345u * 22695477u * 22695477u * 22695477u + 22695477u * 22695477u + 22695477u + 1u);
}

TEST_F(TimeOps, TimeAndDateLeaveTheLargestUnitOnTop) {
    t.clock.set_time_of_day(14, 5, 9);
    t.clock.set_date(1995, 4, 9);
    run(Op::time_);
    ASSERT_EQ(data_depth(m), 3);
    // The hour was pushed last, so it pops first.
    EXPECT_EQ(data_pop(m), 14);
    EXPECT_EQ(data_pop(m), 5);
    EXPECT_EQ(data_pop(m), 9);
    run(Op::date);
    ASSERT_EQ(data_depth(m), 3);
    EXPECT_EQ(data_pop(m), 1995);
    EXPECT_EQ(data_pop(m), 4);
    EXPECT_EQ(data_pop(m), 9);
}

TEST_F(TimeOps, SleepWaitsItsSecondsThroughTheWaiter) {
    struct Case {
        int seconds;
        int64_t ms;
    } cases[] = {{0, 0}, {-5, 0}, {1, 1000}, {3, 3000}};
    for (auto c : cases) {
        SCOPED_TRACE(c.seconds);
        int64_t start = t.clock.monotonic_ms();
        t.waiter.pauses = 0;
        EXPECT_EQ(run(Op::sleep_, c.seconds), c.seconds);  // A stays
        EXPECT_EQ(t.clock.monotonic_ms() - start, c.ms);
        // Zero and negative times return before the waiter is reached.
        EXPECT_EQ(t.waiter.pauses > 0, c.ms > 0);
    }
}

TEST_F(TimeOps, SleepAcrossMidnightLastsItsFullTime) {
    t.clock.set_time_of_day(23, 59, 59);
    int64_t start = t.clock.monotonic_ms();
    run(Op::sleep_, 5);
    EXPECT_EQ(t.clock.monotonic_ms() - start, 5000);
}

TEST_F(TimeOps, SleepEndsWhenASignalArrives) {
    // Static, because the member functions of a local class cannot use the automatic variables
    // around it.
    static volatile sig_atomic_t flag = 0;
    static int handled = 0;
    flag = 0;
    handled = 0;
    m.interrupt = &flag;
    m.on_interrupt = [](Machine&) { ++handled; };
    struct RaisingWaiter : Waiter {
        fake::FakeClock& clock;
        explicit RaisingWaiter(fake::FakeClock& c) : clock(c) {}
        void wait(int ms) override { pause(ms); }
        void pause(int ms) override {
            clock.advance_ms(ms);
            // Raised during the first pause, so sleep meets it on its next pass, long before the
            // 100 seconds are over.
            flag = 1;
        }
    } waiter(t.clock);
    m.waiter = &waiter;
    int64_t start = t.clock.monotonic_ms();
    m.set_a(100);
    t.run_op(Op::sleep_);
    EXPECT_LT(t.clock.monotonic_ms() - start, 100000);
    EXPECT_GE(handled, 1);
}

TEST_F(TimeOps, GetchPollsWithoutWaiting) {
    t.console.type("k\xff");
    EXPECT_EQ(run(Op::getch), 'k');
    // A key byte is unsigned, which keeps 255 distinct from -1 for no key.
    EXPECT_EQ(run(Op::getch), 255);
    EXPECT_EQ(run(Op::getch), -1);
    m.console = nullptr;
    EXPECT_EQ(run(Op::getch), -1);
}

}  // namespace
}  // namespace wexla::vm
