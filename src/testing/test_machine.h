// A machine on fake platform objects with its bootstrap dictionary, for unit tests.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "boot/startup_file.h"
#include "dict/dictionary.h"
#include "platform/fake/fake_clock.h"
#include "platform/fake/fake_console.h"
#include "platform/fake/fake_files.h"
#include "platform/fake/fake_waiter.h"
#include "platform/fake/string_output.h"
#include "platform/output.h"
#include "testing/assemble.h"
#include "vm/engine.h"
#include "vm/machine.h"
#include "vm/opcodes.h"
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
        m.files = &files;
        m.find_file = boot::find_startup_file;
        dict::build_bootstrap(m);
    }
    /// Stores bytes at a and returns the address after them.
    Addr poke(Addr a, std::initializer_list<int> bytes) {
        for (int b : bytes) m.ds.set_byte(a++, static_cast<uint8_t>(b));
        return a;
    }
    /// Assembles text (see assemble) at a and returns the address after it.
    Addr code(Addr a, const std::string& text) {
        for (int b : assemble(text, a)) m.ds.set_byte(a++, static_cast<uint8_t>(b));
        return a;
    }
    /// Defines a word whose body is the given bytes and an exit; returns its entry.
    Addr define(const char* name, std::initializer_list<int> body,
                uint8_t flags = dict::kCodeWord) {
        Addr e = dict::dict_create(m, flags, name);
        m.ctx.here = poke(m.ctx.here, body);
        m.ds.set_byte(m.ctx.here, static_cast<uint8_t>(vm::Op::exit));
        m.ctx.here = static_cast<Addr>(m.ctx.here + 1);
        return e;
    }
    /// An instruction's byte, for the bodies given to poke and define.
    static constexpr int op(vm::Op o) { return static_cast<int>(o); }
    /// Where run_op lays its instruction down: a scratch place in the arena.
    static constexpr Addr kScratchCode = 0x5000;
    /// Runs one instruction followed by exit at kScratchCode; gives the run's return code.
    int run_op(vm::Op op) {
        poke(kScratchCode, {static_cast<int>(op), static_cast<int>(vm::Op::exit)});
        return vm::engine(m, kScratchCode);
    }
    /// Sets A and B, runs one instruction that must go on (return 0), and gives A after it.
    int op_a(vm::Op op, int a = 0, int b = 0) {
        m.set_a(a);
        m.set_b(b);
        EXPECT_EQ(run_op(op), 0);
        return m.reg_a();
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
    FakeFiles files;
    FakeWaiter waiter{clock};
};

}  // namespace wexla::fake
