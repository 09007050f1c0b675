// Idle waiting on Linux: one poll(2) on the keyboard, the port and the interrupt self-pipe.
#pragma once

#include <poll.h>

#include "platform/driver.h"
#include "platform/memory_release.h"
#include "platform/share.h"
#include "platform/waiter.h"

namespace wexla::posix {

class PosixConsole;

/// Blocks in poll until a key arrives, the port driver's descriptor is ready (readable, or
/// writable while it has output queued), the driver's own timer is due, an interrupt is
/// recorded, a signal arrives, or the time-out passes. Keys that arrive are read into the
/// console's read-ahead buffer, so a caller that does not take them does not wake again for the
/// same keys (no spinning); while that buffer is full the keyboard is not watched. When the
/// port is ready, or the driver's timer is due, it calls driver->on_ready with what poll
/// reported (0 for the timer). A shared session's socket is watched too, and served when it
/// has work.
class PollWaiter : public Waiter {
  public:
    /// console may be nullptr (no keyboard to watch); the driver is read from *driver at each
    /// wait (the slot where the open driver is kept; nullptr or a null driver: none).
    /// share is read the same way (the slot of the session's share; nullptr: none).
    PollWaiter(PosixConsole* console, Driver* const* driver,
               platform::ShareServer* const* share = nullptr)
        : console_(console), driver_(driver), share_(share) {}
    void wait(int timeout_ms) override { wait_for(timeout_ms, true); }
    /// As wait, without the keyboard: for loops that leave keys for later.
    void wait_port(int timeout_ms) override { wait_for(timeout_ms, false); }
    /// As wait, but while received bytes wait in the driver the port is watched only for
    /// output, and only the driver's own timer counts: a key waited for never spins on them.
    void wait_key(int timeout_ms) override { wait_for(timeout_ms, true, true); }
    /// Sleeps timeout_ms milliseconds without taking keys or received bytes (queued output
    /// still drains to the port); a signal, a recorded interrupt or the turn of a paced byte
    /// ends it early.
    void pause(int timeout_ms) override;
    /// Memory is given back (release->quiet()) before the first wait that may block, and
    /// again when, after a wait that something ended (a key, the port, a signal), a wait
    /// that may block for longer than quiet_ms has seen nothing for quiet_ms: once after each
    /// busy spell, never while the session stays quiet.
    void release_when_idle(MemoryRelease* release, int quiet_ms = kQuietMs) {
        release_ = release;
        quiet_ms_ = quiet_ms;
    }
    static constexpr int kQuietMs = 5000;

  private:
    /// poll(2) for the waits: gives memory back as release_when_idle says.
    int poll_idle(pollfd* fds, int n, int timeout_ms);
    void wait_for(int timeout_ms, bool keys, bool key_only = false);
    /// Adds the share's descriptor to fds (at *n, counted); its index, or -1 without a share.
    int watch_share(pollfd* fds, int* n) const;

    PosixConsole* console_;
    Driver* const* driver_;
    platform::ShareServer* const* share_;
    MemoryRelease* release_ = nullptr;
    int quiet_ms_ = kQuietMs;
    bool released_ = false;  ///< the first wait's give-back is done
    bool busy_ = false;      ///< something ended a wait since the last give-back
};

}  // namespace wexla::posix
