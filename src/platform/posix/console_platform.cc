// The console services of one run on Linux, and how they are put into the machine.
#include "platform/posix/console_platform.h"

#include "platform/posix/signals.h"

namespace wexla::posix {

void ConsolePlatform::wire(Machine& m) {
    waiter = PollWaiter(&console, &m);
    m.console = &console;
    m.clock = &clock;
    m.waiter = &waiter;
    m.interrupt = &interrupt_;
    console.set_waiter(&waiter);
    Machine* mp = &m;
    console.set_interrupt_hook([mp] { mp->check_interrupt(); });
}

void ConsolePlatform::driver_opened() {
    install_console_interrupt(&interrupt_);
    console.enter_raw();
}

}  // namespace wexla::posix
