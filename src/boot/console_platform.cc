// The console services of one run on Linux, and how they are put into the machine.
#include "boot/console_platform.h"

#include "platform/posix/signals.h"

namespace wexla::boot {

void ConsolePlatform::wire(Machine& m) {
    waiter = posix::PollWaiter(&console, &m.driver, &m.share);
    // Once start-up is over, what only it used goes back while the session waits.
    waiter.release_when_idle(&release);
    m.console = &console;
    m.clock = &clock;
    m.waiter = &waiter;
    m.interrupt = &interrupt_;
    attention_ = &m.attention;
    console.set_waiter(&waiter);
    Machine* mp = &m;
    console.set_interrupt_hook([mp] { mp->check_interrupt(); });
}

void ConsolePlatform::driver_opened() {
    posix::install_console_interrupt(&interrupt_, attention_);
    posix::install_window_change();
    console.enter_raw();
}

}  // namespace wexla::boot
