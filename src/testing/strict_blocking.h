// Test helpers for the rule that nothing written stays in memory while the program blocks: an
// output that holds what is written until it is flushed, and a waiter and a keyboard that
// fail the test when they are made to block while something is still held.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/fake/fake_console.h"
#include "platform/fake/fake_waiter.h"
#include "platform/output.h"

namespace wexla::fake {

/// Holds what is written until flush, like a fully buffered stream; shown is what has been
/// flushed, writes the individual write calls.
struct HeldOutput : Output {
    void write_bytes(const void* data, size_t n) override {
        writes.emplace_back(static_cast<const char*>(data), n);
        held.append(static_cast<const char*>(data), n);
    }
    void flush() override {
        shown += held;
        held.clear();
    }
    std::string held, shown;
    std::vector<std::string> writes;
};

/// A fake waiter that runs check before every wait and pause, then waits as FakeWaiter does.
struct StrictWaiter : FakeWaiter {
    StrictWaiter(FakeClock& clock, std::function<void(const char*)> check)
        : FakeWaiter(clock), check(std::move(check)) {}
    void wait(int ms) override {
        check("wait");
        FakeWaiter::wait(ms);
    }
    void wait_port(int ms) override {
        check("wait_port");
        FakeWaiter::wait(ms);
    }
    void pause(int ms) override {
        check("pause");
        FakeWaiter::pause(ms);
    }
    std::function<void(const char*)> check;
};

/// A fake keyboard that runs check before each read that waits for a key.
struct StrictConsole : FakeConsole {
    explicit StrictConsole(std::function<void(const char*)> check) : check(std::move(check)) {}
    int read_key() override {
        check("read_key");
        return FakeConsole::read_key();
    }
    size_t read_line_cooked(char* buf, size_t max) override {
        check("read_line_cooked");
        return FakeConsole::read_line_cooked(buf, max);
    }
    std::function<void(const char*)> check;
};

}  // namespace wexla::fake
