// Tests of the schedule with time given by hand: slots in port order, the time limit with its
// grace, a stop, and how each way of ending is judged.
#include "fleet/schedule.h"

#include <gtest/gtest.h>

namespace wexla::fleet {
namespace {

using Signals = std::vector<Schedule::Signal>;

// Drives a Schedule as the fleet would, with invented times and exit codes in place of processes
// and a clock. The helper start_all answers what to_start offers with started, so that the slots
// count as taken; the tests then report ends, ask due for signals and compare next_deadline with
// times worked out by hand. The order of calls matters, since due changes the state: a signal it
// has returned does not come again. The stop test runs one scenario twice, with and without hurry.
std::vector<size_t> start_all(Schedule& s, long now) {
    std::vector<size_t> started = s.to_start();
    for (size_t i : started) s.started(i, now);
    return started;
}

TEST(Schedule, RunsAtMostNAtOnceInTheOrderOfThePorts) {
    Schedule s(5, 2, 0, 5000);
    EXPECT_EQ(start_all(s, 0), (std::vector<size_t>{0, 1}));
    EXPECT_TRUE(s.to_start().empty());
    EXPECT_EQ(s.next_deadline(), -1) << "no time limit: nothing waits on time";
    s.ended(1, 0, 100);
    EXPECT_EQ(start_all(s, 100), (std::vector<size_t>{2}));
    s.ended(0, 4, 150);
    std::vector<size_t> next = s.to_start();
    ASSERT_EQ(next, (std::vector<size_t>{3}));
    // Run 3 never reaches running, yet run 4 can start at the same time 150, next to run 2.
    s.not_started(3, 126, 150);  // answered at once: the slot is free again
    EXPECT_EQ(s.run(3).outcome, Outcome::failed);
    EXPECT_EQ(start_all(s, 150), (std::vector<size_t>{4}));
    s.ended(2, 0, 300);
    EXPECT_FALSE(s.finished());
    s.ended(4, 0, 400);
    EXPECT_TRUE(s.finished());
    EXPECT_EQ(s.run(0).outcome, Outcome::failed);
    EXPECT_EQ(s.run(0).exit_code, 4);
    EXPECT_EQ(s.run(1).outcome, Outcome::passed);
    EXPECT_EQ(s.run(4).started_ms, 150);
    EXPECT_EQ(s.run(4).ended_ms, 400);
    // Nothing is running any more, so even a far later time brings no signal.
    EXPECT_TRUE(s.due(100000).empty());
}

TEST(Schedule, ARunPastItsTimeGetsSigtermThenSigkillAfterTheGrace) {
    Schedule s(3, 3, 1000, 5000);
    s.started(0, 0);
    s.started(1, 500);
    s.started(2, 600);
    // Run 0 started at 0 with a limit of 1000, so its time is up first; runs 1 and 2 follow at
    // 1500 and 1600.
    EXPECT_EQ(s.next_deadline(), 1000);
    EXPECT_TRUE(s.due(999).empty());
    Signals d = s.due(1000);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].run, 0u);
    EXPECT_FALSE(d[0].kill);
    EXPECT_TRUE(s.due(1000).empty()) << "each signal is sent once";
    EXPECT_EQ(s.next_deadline(), 1500);
    // Asking late, after 1500, must collect both: run 1 is 100 over and run 2 is exactly at its
    // limit, which counts as over.
    d = s.due(1600);
    ASSERT_EQ(d.size(), 2u);  // runs 1 and 2, both over by now
    s.ended(1, 143, 1700);    // ended by its SIGTERM
    s.ended(2, 0, 1700);      // or at its end anyway: a run stopped for its time timed out
    EXPECT_EQ(s.run(1).outcome, Outcome::timed_out);
    EXPECT_EQ(s.run(2).outcome, Outcome::timed_out);
    // Only run 0 is left: its SIGTERM fell due at 1000 and the grace is 5000.
    EXPECT_EQ(s.next_deadline(), 6000);
    EXPECT_TRUE(s.due(5999).empty());
    d = s.due(6000);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].run, 0u);
    EXPECT_TRUE(d[0].kill);
    EXPECT_TRUE(s.due(99999).empty());
    // Run 0 is still running but has had both signals, so only the report of its end is awaited.
    EXPECT_EQ(s.next_deadline(), -1);
    s.ended(0, 137, 6010);
    EXPECT_EQ(s.run(0).outcome, Outcome::timed_out);
    EXPECT_TRUE(s.finished());
}

// Four runs on two slots, so the stop at 300 meets two running and two pending; hurry picks how
// run 1 gets its SIGKILL.
void stop_with(bool hurry) {
    Schedule s(4, 2, 10000, 5000);
    start_all(s, 0);
    s.due(0);
    s.stop(300);
    EXPECT_TRUE(s.stopping());
    EXPECT_TRUE(s.to_start().empty()) << "nothing starts once stopped";
    EXPECT_EQ(s.run(2).outcome, Outcome::interrupted);
    EXPECT_EQ(s.run(3).outcome, Outcome::interrupted);
    // The time of the stop itself is the deadline, well before the limit at 10000, so a caller
    // waiting on it acts at once.
    EXPECT_EQ(s.next_deadline(), 300);
    Signals d = s.due(300);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_FALSE(d[0].kill);
    EXPECT_FALSE(d[1].kill);
    s.ended(0, 130, 310);
    EXPECT_EQ(s.run(0).outcome, Outcome::interrupted);
    EXPECT_TRUE(s.due(400).empty());
    if (hurry) {
        // A second stop: SIGKILL now, not at the end of the grace.
        s.hurry(400);
        d = s.due(400);
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0].run, 1u);
        EXPECT_TRUE(d[0].kill);
        s.ended(1, 137, 401);
        EXPECT_EQ(s.run(1).outcome, Outcome::interrupted);
        EXPECT_TRUE(s.finished());
        return;
    }
    // SIGTERM was handed out at 300, so the grace of 5000 ends at 5300.
    d = s.due(5300);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].run, 1u);
    EXPECT_TRUE(d[0].kill);
    s.ended(1, 137, 5301);
    EXPECT_EQ(s.run(1).outcome, Outcome::interrupted);
    EXPECT_TRUE(s.finished());
}

TEST(Schedule, AStopInterruptsTheWaitingAndSignalsTheRunning) {
    {
        SCOPED_TRACE("SIGKILL after the grace");
        stop_with(false);
    }
    {
        SCOPED_TRACE("a second stop kills at once");
        stop_with(true);
    }
}

TEST(Schedule, AtLeastOneSlot) {
    // Zero jobs is raised to one; otherwise no run could ever start.
    Schedule s(2, 0, 0, 0);
    EXPECT_EQ(s.to_start(), (std::vector<size_t>{0}));
}

}  // namespace
}  // namespace wexla::fleet
