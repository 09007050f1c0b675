// Tests of include and the nested prompt forth.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "dict/interpreter.h"
#include "dict/text_file.h"
#include "testing/temp_path.h"
#include "testing/test_machine.h"
#include "vm/opcodes.h"
#include "vm/stack.h"

namespace wexla::dict {
namespace {

// These tests run include and forth through the text interpreter and check the return code, the
// data stack and the messages of each. The constructor defines the words they need, each with a
// body of the one opcode that has its name. Input comes from temporary files and typed keys, and
// most tests start at interpret_string. A number placed after the word under test shows on the
// stack whether the rest of the line still ran.
struct NestedInput : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;

    NestedInput() {
        for (const char* name : {"include", "forth", "bye", "term", "stop"}) {
            t.define(name, {vm::find_opcode(name)});
        }
    }
};

// The numbers come out in order only if each include finishes its file before the line that named
// it goes on: 1 and 2 from the inner file, 3 from the outer one, 4 from the string.
TEST_F(NestedInput, IncludeInterpretsTheFileThenTheRestOfTheLine) {
    std::string inner = fake::write_temp("inc_inner.def", "1\n2\n");
    std::string outer = fake::write_temp("inc_outer.def", "include " + inner + " 3\n");
    std::string line = "include " + outer + " 4";
    EXPECT_EQ(interpret_string(m, line.c_str()), 0);
    EXPECT_EQ(t.stack(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(t.err.text, "");
    EXPECT_EQ(m.ctx.file, nullptr);
}

TEST_F(NestedInput, IncludeReadsTheFileAsItIsNow) {
    // Each include reads the file again: what changed in it since is what runs, longer or
    // shorter than before.
    std::string path = fake::temp_path("inc_changes.def");
    std::string line = "include " + path;
    // Long enough that the reader meets whole stretches of nothing but separators and must keep
    // asking for more.
    std::string spaces(3 * TextFile::kChunk, ' ');
    struct Case {
        std::string text;
        std::vector<int> stack;
    } cases[] = {
        {"1 2\n", {1, 2}},
        {spaces + "3 4 5\n", {3, 4, 5}},
        {"6", {6}},
        {spaces + "7" + spaces + "8", {7, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(c.text.find_first_not_of(' ')));
        fake::write_file(path, c.text);
        vm::clear_stacks(m);
        EXPECT_EQ(interpret_string(m, line.c_str()), 0);
        EXPECT_EQ(t.stack(), c.stack);
        EXPECT_EQ(t.err.text, "");
    }
}

// The 5 is missing from every stack, because any nonzero code drops the rest of the line. Positive
// codes, 1 from bye and 3 from stop, pass through include without a message; only a negative one
// adds "something wrong".
TEST_F(NestedInput, IncludeFailuresAndCodesPassedUp) {
    std::string bad = fake::write_temp("inc_bad.def", "1 nosuch 2\n");
    std::string quits = fake::write_temp("inc_bye.def", "1 bye 2\n");
    std::string stops = fake::write_temp("inc_stop.def", "stop\n");
    struct Case {
        std::string line;
        int rc;
        std::vector<int> stack;
        std::string err;
    } cases[] = {
        {"include", -1, {}, "include: missing filename\n"},
        {"include nosuch.def 5", -1, {}, "include: nosuch.def: no such file\n"},
        {"include /tmp 5", -1, {}, "include: /tmp: can't open\n"},  // a directory is no file
        {"include " + bad + " 5", -1, {1}, "nosuch ?\ninclude: " + bad + ": something wrong\n"},
        {"include " + quits + " 5", 1, {1}, ""},
        {"include " + stops + " 5", 3, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        vm::clear_stacks(m);
        t.err.text.clear();
        EXPECT_EQ(interpret_string(m, c.line.c_str()), c.rc);
        EXPECT_EQ(t.stack(), c.stack);
        EXPECT_EQ(t.err.text, c.err);
        EXPECT_EQ(m.ctx.file, nullptr);
    }
}

TEST_F(NestedInput, SelfIncludeIsStoppedByTheNestingBound) {
    // The path has to be known before the file is written, as the file's own text names it.
    std::string path = fake::temp_path("inc_self.def");
    fake::write_temp("inc_self.def", "include " + path + "\n");
    std::string line = "include " + path;
    EXPECT_EQ(interpret_string(m, line.c_str()), -1);
    // Checks only how the output starts. The innermost interpret is refused, and each enclosing
    // include then adds its own line on the way out.
    EXPECT_EQ(t.err.text.rfind("Stack overflow!\ninclude: " + path + ": something wrong\n", 0), 0u);
    // Every level must give back its nesting count, or later interpretations would start closer to
    // the bound.
    EXPECT_EQ(m.nesting, 0);
    EXPECT_EQ(m.ctx.file, nullptr);
}

TEST_F(NestedInput, ForthPromptLoop) {
    // bye leaves with 1, term with 2 and the end of the keyboard with 1. An unknown word does not
    // leave the prompt: its message replaces the " ok" and the next line is read.
    struct Case {
        const char* keys;
        int rc;
        std::vector<int> stack;
        const char* err;
    } cases[] = {
        // The prompt "# ", a blank after the line, then " ok" or the line's own message.
        {"1 2\rbye\r", 1, {1, 2}, "#   ok\n#  \n"},
        {"nosuch\r3\rterm\r", 2, {3}, "#  nosuch ?\n#   ok\n#  \n"},
        {"stop\r", 1, {}, "#  \n"},  // then the keyboard has ended
        {"", 1, {}, "\n"},
        {"\r\r", 1, {}, "#   ok\n# \n"},  // an empty read at the end leaves at once
        {"7", 1, {7}, "#   ok\n\n"},      // a last line without its Enter is still taken
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        vm::clear_stacks(m);
        t.err.text.clear();
        t.console.type(c.keys);
        // The 9 never reaches the stack, since forth returns a nonzero code in each case and the
        // line ends there.
        EXPECT_EQ(interpret_string(m, "forth 9"), c.rc);
        EXPECT_EQ(t.stack(), c.stack);
        EXPECT_EQ(t.err.text, c.err);
    }
}

TEST_F(NestedInput, ForthGivesTheInputSourceBack) {
    std::string path = fake::write_temp("forth_in.def", "forth 5\n");
    t.console.type("1\rterm\r");
    std::string line = "include " + path + " 6";
    // The 2 from term passes through both the file and the line, so neither 5 nor 6 is pushed.
    EXPECT_EQ(interpret_string(m, line.c_str()), 2);
    EXPECT_EQ(t.stack(), std::vector<int>{1});
    EXPECT_EQ(m.ctx.file, nullptr);

    const char* text = "forth 8";
    // Set by hand because interpret_string would put the old cursor back and hide where forth left
    // it.
    m.ctx.cursor = text;
    t.console.type("bye\r");
    EXPECT_EQ(interpret(m), 1);
    // The reader consumed the one blank that ended forth, so the cursor must be back on the 8.
    EXPECT_STREQ(m.ctx.cursor, "8");
}

TEST_F(NestedInput, ForthWithoutAKeyboardLeaves) {
    m.console = nullptr;
    // No console gives the same code as a keyboard that has ended.
    EXPECT_EQ(interpret_string(m, "forth"), 1);
}

}  // namespace
}  // namespace wexla::dict
