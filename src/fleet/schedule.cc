// The schedule's rules: slots, time limits, the grace before SIGKILL, stopping.
#include "fleet/schedule.h"

namespace wexla::fleet {

// Keeps one state per run and moves it from pending through running to a final outcome. It starts
// no process, sends no signal and reads no clock: the caller asks to_start and due what to do,
// does it, and reports back through started, not_started and ended with the time. Slots are
// counted from the outcomes on each call, so a run keeps its slot until its end is reported.
Schedule::Schedule(size_t count, int jobs, long timeout_ms, long grace_ms)
    : runs_(count),
      jobs_(jobs < 1 ? 1 : static_cast<size_t>(jobs)),
      timeout_ms_(timeout_ms),
      grace_ms_(grace_ms) {}

std::vector<size_t> Schedule::to_start() const {
    std::vector<size_t> out;
    if (stopping_) return out;
    size_t running = 0;
    for (const RunState& r : runs_) running += r.outcome == Outcome::running;
    // Runs picked in this call take slots too: with jobs_ 2 and one running, one index is
    // returned. Nothing is marked here, so a second call before started gives the same runs.
    for (size_t i = 0; i < runs_.size() && running + out.size() < jobs_; ++i)
        if (runs_[i].outcome == Outcome::pending) out.push_back(i);
    return out;
}

void Schedule::started(size_t run, long now) {
    runs_[run].outcome = Outcome::running;
    runs_[run].started_ms = now;
}

void Schedule::not_started(size_t run, int exit_code, long now) {
    RunState& r = runs_[run];
    r.outcome = Outcome::failed;
    r.started_ms = r.ended_ms = now;
    r.exit_code = exit_code;
}

void Schedule::ended(size_t run, int exit_code, long now) {
    RunState& r = runs_[run];
    // A late or repeated report must not overwrite the outcome already settled.
    if (r.outcome != Outcome::running) return;
    r.ended_ms = now;
    r.exit_code = exit_code;
    // A run that ended by itself is judged by its exit code, even after a stop was asked.
    if (r.term_sent)
        r.outcome = r.term_for_stop ? Outcome::interrupted : Outcome::timed_out;
    else
        r.outcome = exit_code == 0 ? Outcome::passed : Outcome::failed;
}

std::vector<Schedule::Signal> Schedule::due(long now) {
    std::vector<Signal> out;
    for (size_t i = 0; i < runs_.size(); ++i) {
        RunState& r = runs_[i];
        if (r.outcome != Outcome::running) continue;
        bool over = stopping_ || (timeout_ms_ > 0 && now - r.started_ms >= timeout_ms_);
        if (!r.term_sent && over) {
            r.term_sent = true;
            // Fixed when SIGTERM falls due, so a run already past its time still counts as
            // timed_out if a stop follows.
            r.term_for_stop = stopping_;
            r.kill_at_ms = now + grace_ms_;
            out.push_back({i, false});
        } else if (r.term_sent && !r.kill_sent && now >= r.kill_at_ms) {
            r.kill_sent = true;
            out.push_back({i, true});
        }
    }
    return out;
}

void Schedule::stop(long now) {
    if (stopping_) return;
    stopping_ = true;
    stop_ms_ = now;
    for (RunState& r : runs_)
        if (r.outcome == Outcome::pending) r.outcome = Outcome::interrupted;
}

// Only moves the deadline; the next due hands out the SIGKILL. Runs without their SIGTERM are left
// alone, so due has to come between stop and hurry.
void Schedule::hurry(long now) {
    for (RunState& r : runs_)
        if (r.outcome == Outcome::running && r.term_sent && !r.kill_sent && r.kill_at_ms > now)
            r.kill_at_ms = now;
}

long Schedule::next_deadline() const {
    long next = -1;
    auto consider = [&](long t) {
        if (next < 0 || t < next) next = t;
    };
    for (const RunState& r : runs_) {
        if (r.outcome != Outcome::running) continue;
        if (stopping_ && !r.term_sent)
            consider(stop_ms_);
        else if (!r.term_sent && timeout_ms_ > 0)
            consider(r.started_ms + timeout_ms_);
        else if (r.term_sent && !r.kill_sent)
            consider(r.kill_at_ms);
    }
    return next;
}

bool Schedule::finished() const {
    for (const RunState& r : runs_)
        if (r.outcome == Outcome::pending || r.outcome == Outcome::running) return false;
    return true;
}

}  // namespace wexla::fleet
