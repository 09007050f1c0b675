// A machine on fake platform objects with its bootstrap dictionary, for unit tests.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "boot/startup_file.h"
#include "dict/dictionary.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_console.h"
#include "platform/fake/fake_waiter.h"
#include "platform/output.h"
#include "vm/machine.h"
#include "vm/stack.h"

namespace wexla::fake {

struct TestMachine {
    TestMachine() {
        m.out = &out;
        m.err = &err;
        m.clock = &clock;
        m.console = &console;
        console.use_clock(&clock);
        m.waiter = &waiter;
        m.find_file = boot::find_startup_file;
        dict::build_bootstrap(m);
    }
    /// Stores bytes at a and returns the address after them.
    Addr poke(Addr a, std::initializer_list<int> bytes) {
        for (int b : bytes) m.ds.set_byte(a++, static_cast<uint8_t>(b));
        return a;
    }
    /// Defines a word whose body is the given bytes and an exit; returns its entry.
    Addr define(const char* name, std::initializer_list<int> body,
                uint8_t flags = dict::kCodeWord) {
        Addr e = dict::dict_create(m, flags, name);
        m.ctx.here = poke(m.ctx.here, body);
        m.ds.set_byte(m.ctx.here, 49);  // exit
        m.ctx.here = static_cast<Addr>(m.ctx.here + 1);
        return e;
    }
    /// The data stack, bottom first; the stack is left as it is.
    std::vector<int> stack() {
        std::vector<int> v;
        for (int i = vm::data_depth(m); i >= 1; --i) v.push_back(vm::data_peek(m, i));
        return v;
    }

    Machine m;
    StringOutput out, err;
    FakeClock clock;
    FakeConsole console;
    FakeWaiter waiter{clock};
};

}  // namespace wexla::fake
