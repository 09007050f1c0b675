// When each run of a fleet starts and when it is stopped: at most N at once, in the order of
// the ports; a run past its time gets SIGTERM, then SIGKILL after a grace; a stop request ends
// them all. Time is given by the caller, so the rules are tested without waiting.
#pragma once

#include <cstddef>
#include <vector>

namespace wexla::fleet {

enum class Outcome { pending, running, passed, failed, timed_out, interrupted };

/// One run's state as the schedule sees it.
struct RunState {
    Outcome outcome = Outcome::pending;
    long started_ms = 0, ended_ms = 0;
    int exit_code = 0;           // of the ended run (128 + signal when one ended it)
    bool term_sent = false;      // SIGTERM went to its group
    bool term_for_stop = false;  // ... because everything was stopped, not for its time
    long kill_at_ms = 0;         // when SIGKILL follows, once term_sent
    bool kill_sent = false;
};

class Schedule {
  public:
    /// count runs, at most jobs (at least 1) at once, each for at most timeout_ms (0: no
    /// bound), SIGKILL grace_ms after SIGTERM.
    Schedule(size_t count, int jobs, long timeout_ms, long grace_ms);

    /// The runs to start now, in order; each must be answered with started or not_started.
    std::vector<size_t> to_start() const;
    void started(size_t run, long now);
    /// A run that could not be started: failed at once with exit_code.
    void not_started(size_t run, int exit_code, long now);
    /// A run's process ended with exit_code.
    void ended(size_t run, int exit_code, long now);

    /// A signal for a run's process group.
    struct Signal {
        size_t run;
        bool kill;  // SIGKILL, else SIGTERM
    };
    /// The signals due now; each is sent once.
    std::vector<Signal> due(long now);

    /// Stop everything: runs not started are interrupted, running ones get SIGTERM (from due)
    /// and count as interrupted when they end.
    void stop(long now);
    bool stopping() const { return stopping_; }
    /// No grace any more: SIGKILL is due now for every run that had its SIGTERM.
    void hurry(long now);

    /// The next time (ms) something is due, or -1 when nothing waits on time.
    long next_deadline() const;
    /// True when no run is pending or running.
    bool finished() const;

    const RunState& run(size_t i) const { return runs_[i]; }
    size_t size() const { return runs_.size(); }

  private:
    std::vector<RunState> runs_;
    size_t jobs_;
    long timeout_ms_, grace_ms_;
    bool stopping_ = false;
    long stop_ms_ = 0;
};

}  // namespace wexla::fleet
