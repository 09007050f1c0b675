// Giving memory back while the session waits: what it has not used for a while (most of all
// what only start-up used) need not stay resident.
#pragma once

namespace wexla {

class MemoryRelease {
  public:
    virtual ~MemoryRelease() = default;
    /// The session is about to block with nothing to do: at its first wait after start-up,
    /// and when it has been quiet for a while after it was busy. What is given back comes
    /// back on its own when it is used again.
    virtual void quiet() = 0;
};

}  // namespace wexla
