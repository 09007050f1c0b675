// Idle blocking: the polling loops sleep here until a key or a port byte may be waiting.
#pragma once

namespace wexla {

class Waiter {
  public:
    virtual ~Waiter() = default;
    /// Blocks until the keyboard or the port has something, a signal arrived, or timeout_ms
    /// milliseconds passed (-1: no limit). May return early; callers test again.
    virtual void wait(int timeout_ms) = 0;
    /// As wait, but a waiting key does not end it: for loops that leave keys for later
    /// (a wait without kbhit, receive).
    virtual void wait_port(int timeout_ms) { wait(timeout_ms); }
    /// As wait, for a loop that waits for a key alone and leaves received bytes where they
    /// are: bytes already waiting in the driver do not end it.
    virtual void wait_key(int timeout_ms) { wait(timeout_ms); }
    /// Blocks for timeout_ms milliseconds or until a signal arrives, watching nothing else.
    virtual void pause(int timeout_ms) = 0;
};

}  // namespace wexla
