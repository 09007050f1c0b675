// A machine on fake platform objects with its bootstrap dictionary, for unit tests.
#pragma once

#include <initializer_list>
#include <string>

#include "dict/dictionary.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_console.h"
#include "platform/fake/fake_waiter.h"
#include "platform/output.h"
#include "vm/machine.h"

namespace wexla::fake {

struct TestMachine {
    TestMachine() {
        m.out = &out;
        m.err = &err;
        m.clock = &clock;
        m.console = &console;
        console.use_clock(&clock);
        m.waiter = &waiter;
        dict::build_bootstrap(m);
    }
    /// Stores bytes at a and returns the address after them.
    Addr poke(Addr a, std::initializer_list<int> bytes) {
        for (int b : bytes) m.ds.set_byte(a++, static_cast<uint8_t>(b));
        return a;
    }

    Machine m;
    StringOutput out, err;
    FakeClock clock;
    FakeConsole console;
    FakeWaiter waiter{clock};
};

}  // namespace wexla::fake
