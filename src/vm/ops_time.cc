// Time, randomness and waiting: rand, time, date, sleep and the key poll.

#include "vm/ops.h"
#include "vm/stack.h"

namespace wexla::vm {

namespace {

LocalTime local_now(Machine& m) { return m.clock ? m.clock->local_time() : LocalTime{}; }

bool interrupted(const Machine& m) { return m.interrupt && *m.interrupt; }

}  // namespace

int op_rand(Machine& m, Addr&) {
    m.rand_state = m.rand_state * 22695477u + 1u;
    m.set_a(static_cast<int>((m.rand_state >> 16) & 32767));
    return 0;
}

int op_time(Machine& m, Addr&) {
    LocalTime t = local_now(m);
    data_push(m, static_cast<Cell>(t.second));
    data_push(m, static_cast<Cell>(t.minute));
    data_push(m, static_cast<Cell>(t.hour));
    return 0;
}

int op_date(Machine& m, Addr&) {
    LocalTime t = local_now(m);
    data_push(m, static_cast<Cell>(t.day));
    data_push(m, static_cast<Cell>(t.month));
    data_push(m, static_cast<Cell>(t.year));
    return 0;
}

int op_sleep(Machine& m, Addr&) {
    int seconds = m.reg_a();
    if (seconds <= 0 || !m.clock) return 0;
    // A deadline on the monotonic clock: the wait lasts its full time across midnight too.
    int64_t deadline = m.clock->monotonic_ms() + int64_t{seconds} * 1000;
    m.before_block();
    for (;;) {
        m.check_interrupt();
        if (interrupted(m)) return 0;  // a signal arrived and its handler let us go on: stop
        int64_t left = deadline - m.clock->monotonic_ms();
        if (left <= 0) return 0;
        // Sleep leaves keys and port bytes where they are, so it pauses without watching them
        // (a signal still ends the pause early).
        int step = static_cast<int>(left < 1000 ? left : 1000);
        if (m.waiter)
            m.waiter->pause(step);
        else
            return 0;
    }
}

int op_getch(Machine& m, Addr&) {
    if (m.out) m.out->flush();  // what the script wrote shows before the console is read
    m.set_a(m.console ? m.console->poll_key() : -1);
    return 0;
}

}  // namespace wexla::vm
