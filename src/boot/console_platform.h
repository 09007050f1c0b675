// The console services of one run on Linux, and how they are put into the machine.
#pragma once

#include <csignal>

#include "platform/posix/page_release.h"
#include "platform/posix/poll_waiter.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_console.h"
#include "vm/machine.h"

namespace wexla::boot {

/// The keyboard on standard input, the clock, the waiter and the interrupt record. Outlives
/// the machine's use of them; its end gives the terminal its settings back.
class ConsolePlatform {
  public:
    ConsolePlatform() = default;
    ConsolePlatform(const ConsolePlatform&) = delete;
    ConsolePlatform& operator=(const ConsolePlatform&) = delete;

    /// Puts the services into m: console, clock, waiter, the interrupt record, and the hook
    /// through which a key read that a signal interrupted looks at that record.
    void wire(Machine& m);
    /// The driver is open: the terminal goes into raw mode and SIGINT and SIGQUIT (Ctrl+\ in
    /// raw mode) are recorded for the console interrupt handler instead of ending the process.
    void driver_opened();

    posix::PosixConsole console;
    posix::PosixClock clock;
    posix::PollWaiter waiter{&console, nullptr};  ///< given its machine by wire
    posix::PageRelease release;                   ///< run by the waiter's first idle wait

  private:
    volatile sig_atomic_t interrupt_ = 0;
    volatile sig_atomic_t* attention_ = nullptr;  ///< the machine's, set beside the record
};

}  // namespace wexla::boot
