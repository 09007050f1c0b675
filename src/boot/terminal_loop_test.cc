// Tests of the terminal step and the terminal loop: keys to the port, the command line, the
// stop keys, and the loop's end.
#include "boot/terminal_loop.h"

#include <gtest/gtest.h>

#include "dict/interpreter.h"
#include "platform/fake/fake_driver.h"
#include "testing/test_machine.h"

namespace wexla::boot {
namespace {

using namespace layout;

constexpr char kComkey = 29;  // Ctrl+]

struct Terminal : ::testing::Test {
    Terminal() {
        m.driver = &driver;
        t.console.use_clock(&t.clock);
        // The words the command lines below use.
        EXPECT_EQ(dict::interpret_string(m,
                                         "code bye bye end-code code term term end-code "
                                         "code stop stop end-code code hi push 104 echo end-code"),
                  0);
    }
    int steps_until_idle() {
        int rc = 0;
        while (!t.console.ended() && rc == 0) rc = terminal_step(m);
        return rc;
    }

    fake::TestMachine t;
    Machine& m = t.m;
    fake::FakeDriver driver{&t.clock};
};

TEST_F(Terminal, KeysGoToThePortExceptTheLeadingZeroOfAnExtendedKey) {
    t.console.type(std::string("ab\0H\3\x80", 6));
    EXPECT_EQ(steps_until_idle(), 0);
    EXPECT_EQ(driver.sent, "abH\3\x80");
    EXPECT_EQ(t.err.text, "");
}

TEST_F(Terminal, ComkeyIsComparedAsAWholeCell) {
    m.ds.set_cell(kVarComkey, 256 + kComkey);  // no key can equal it
    t.console.type(std::string(1, kComkey));
    EXPECT_EQ(terminal_step(m), 0);
    EXPECT_EQ(driver.sent, std::string(1, kComkey));
}

TEST_F(Terminal, CommandLineResults) {
    struct Case {
        const char* line;
        int rc;
        const char* out;
    } cases[] = {
        {"bye", 1, "bye"},
        {"term", 0, "term"},
        {"stop", 0, "stop"},
        {"hi", 0, "hih"},
        {"nosuchword", 0, "nosuchword"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        t.out.text.clear();
        t.err.text.clear();
        t.console.type(std::string(1, kComkey) + c.line + "\r");
        EXPECT_EQ(terminal_step(m), c.rc);
        EXPECT_EQ(t.out.text, c.out);               // the editor's echo, then what the words wrote
        EXPECT_EQ(t.err.text.substr(0, 2), ":\n");  // the prompt, then the line end
        EXPECT_EQ(driver.sent, "");
    }
}

TEST_F(Terminal, PromptIsTheBufferText) {
    m.ds.store_string(kPrompt, "wexla> ");
    t.console.type(std::string(1, kComkey) + "\r\r");
    terminal_step(m);  // Enter on the empty line: the status line
    EXPECT_EQ(t.err.text.substr(0, 7), "wexla> ");
}

TEST_F(Terminal, StopKeysOnTheEmptyCommandLine) {
    struct Case {
        char key;
        std::string sent;
        bool status;
        size_t breaks;
    } cases[] = {
        {kComkey, std::string(1, kComkey), false, 0},  // comkey twice sends it once
        {3, "", false, 1},                             // Ctrl+C: a break on the line
        {13, "", true, 0},                             // Enter: the status line
        {8, "", false, 0},                             // Backspace: just leave
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key));
        driver.sent.clear();
        driver.calls.clear();
        t.out.text.clear();
        t.err.text.clear();
        t.console.type(std::string(1, kComkey) + c.key);
        EXPECT_EQ(terminal_step(m), 0);
        EXPECT_EQ(t.out.text, "\b");  // takes the prompt's place back
        EXPECT_EQ(driver.sent, c.sent);
        EXPECT_EQ(t.err.text.find("> Baud=") != std::string::npos, c.status);
        size_t breaks = 0;
        for (const auto& call : driver.calls) breaks += call.entry == 6;
        EXPECT_EQ(breaks, c.breaks);
    }
}

TEST_F(Terminal, WithTheExternalEditorStopKeysAreOrdinary) {
    m.ds.set_cell(kVarEditmode, 1);
    t.console.type(std::string(1, kComkey) + "\r");
    EXPECT_EQ(terminal_step(m), 0);
    EXPECT_EQ(t.err.text, ":\n");  // an empty line was interpreted; no status line
}

TEST_F(Terminal, LoopAlternatesKeysAndReceivedBytesAndEndsAtBye) {
    t.console.type("ab");
    t.console.type_after(5000, std::string(1, kComkey) + "bye\r");
    driver.feed("hello\r\n");
    terminal_loop(m);
    EXPECT_EQ(driver.sent, "ab");
    EXPECT_EQ(t.out.text.substr(0, 7), "hello\r\n");
    EXPECT_TRUE(t.console.ended());
    // The five idle seconds were spent blocked in the waiter, not spinning.
    EXPECT_LE(t.waiter.waits, 6);
}

TEST_F(Terminal, LoopEndsWhenTheKeyboardHasEndedAndThePortIsQuiet) {
    t.console.type("x");
    driver.feed(std::string(300, 'r'));
    terminal_loop(m);
    EXPECT_EQ(driver.sent, "x");
    EXPECT_EQ(t.out.text, std::string(300, 'r'));
    EXPECT_EQ(driver.inbound_left(), 0u);
}

}  // namespace
}  // namespace wexla::boot
