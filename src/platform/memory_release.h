// Giving memory back once start-up is over: what only start-up needed need not stay resident
// while the session waits.
#pragma once

namespace wexla {

class MemoryRelease {
  public:
    virtual ~MemoryRelease() = default;
    /// Start-up is over and the session is about to block with nothing to do, for the first
    /// time. Called once; what it gives back comes back on its own when it is used again.
    virtual void startup_over() = 0;
};

}  // namespace wexla
