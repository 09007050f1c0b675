// The one reader of the port: the pump takes what the driver has received through charmap
// into the pending text, hands it to the screen and the capture log, and stops where its
// caller's condition says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "vm/machine.h"

namespace wexla::comm {

/// A callable borrowed for one call (no copy, no allocation): what the pump's callers hand it.
template <class Sig>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
  public:
    FunctionRef() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
    FunctionRef(F&& f)  // NOLINT: converts from any callable, as a function pointer would
        : obj_(const_cast<void*>(static_cast<const void*>(&f))), call_([](void* o, A... a) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<A>(a)...);
          }) {}
    explicit operator bool() const { return call_ != nullptr; }
    R operator()(A... a) const { return call_(obj_, std::forward<A>(a)...); }

  private:
    void* obj_ = nullptr;
    R (*call_)(void*, A...) = nullptr;
};

/// Where the pump stops: it is shown every stretch of received bytes once, just before the
/// pump takes them, and returns how many of them to take, the byte that ends the pumping
/// included, or -1 to take them all and go on. A caller that keeps what it sees (a received
/// line) keeps exactly what the pump takes.
using StopAt = FunctionRef<long(std::span<const uint8_t>)>;

struct PumpResult {
    size_t taken = 0;      ///< received bytes taken
    bool stopped = false;  ///< the stop condition ended the pumping (at the last byte taken)
};

/// Takes what the port has received, at most budget bytes, never waiting: each byte through
/// charmap into the pending text, the pending text in pieces to the screen and the capture
/// log, each byte seen by the session recording. Ends when the budget is used, when stop
/// says so, or when nothing more is waiting; then the pending text is written out, and the
/// screen (when it is no terminal) and the capture log go to the kernel. While bytes flow they
/// go to the kernel at least every 100 ms. Without a driver nothing is taken.
PumpResult pump(Machine& m, size_t budget, StopAt stop = {});

/// What a pump takes at most between two looks at the clock and the keys.
constexpr size_t kPumpBurst = 64 * 1024;

/// The stop of a caller that only wants to know the first byte taken: takes one, keeps it.
struct FirstByte {
    int byte = -1;
    long operator()(std::span<const uint8_t> run) {
        byte = run[0];
        return 1;
    }
};

/// One receive poll: the received byte 0 to 255 (whether charmap keeps it or not), or -1 when
/// nothing was waiting.
inline int receive_step(Machine& m) {
    FirstByte first;
    pump(m, 1, first);
    return first.byte;
}

}  // namespace wexla::comm
