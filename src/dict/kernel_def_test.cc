// Tests of the shipped kernel.def: it interprets without failure and its words do what their
// stack-effect comments say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "dict/interpreter.h"
#include "dict/text_file.h"
#include "testing/test_machine.h"
#include "vm/stack.h"

namespace wexla::dict {
namespace {

// Loads kernel.def into a machine of its own for each test, then feeds it lines of source through
// interpret_string and compares the data stack, dictionary memory and text output with what the
// words should leave. SetUp must succeed first: a fatal assertion there keeps the test body from
// running. Since gtest builds a new fixture per test, words defined in one test are unknown in the
// next.
struct KernelDef : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;

    void SetUp() override {
        TextFile kernel(m.files, std::string(WEXLA_SOURCE_DIR) + "/kernel/kernel.def");
        ASSERT_TRUE(kernel.is_open());
        m.ctx.file = &kernel;
        int rc = interpret(m);
        // Cleared before the assertions, because a failing ASSERT returns at once and would leave
        // ctx.file pointing at the destroyed local kernel.
        m.ctx.file = nullptr;
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(t.err.text, "");
        ASSERT_EQ(vm::data_depth(m), 0);
    }
};

TEST_F(KernelDef, StackArithmeticAndMemoryWords) {
    struct Case {
        const char* line;
        std::vector<int> stack;
    } cases[] = {
        {"1 dup", {1, 1}},
        {"1 2 drop", {1}},
        {"1 2 swap", {2, 1}},
        {"1 2 over", {1, 2, 1}},
        {"1 2 3 rot", {2, 3, 1}},
        {"1 2 3 -rot", {3, 1, 2}},
        {"1 2 nip", {2}},
        {"1 2 tuck", {2, 1, 2}},
        {"1 2 2dup", {1, 2, 1, 2}},
        {"1 2 3 2drop", {1}},
        {"7 8 9 3 pick", {7, 8, 9, 7}},
        {"7 8 9 3 roll", {8, 9, 7}},
        {"7 8 9 3 sink", {9, 7, 8}},
        {"5 5 depth", {5, 5, 2}},
        {"5 5 clear", {}},
        {"4 >r 5 r@ r>", {5, 4, 4}},
        {"2 3 +", {5}},
        {"2 3 -", {-1}},
        {"6 7 *", {42}},
        {"7 2 / 7 2 mod 7 0 /", {3, 1, 0}},
        {"5 negate 5 1+ 5 1-", {-5, 6, 4}},
        {"3 3 = 3 4 = 3 4 <> 3 4 < 3 4 >", {1, 0, 1, 1, 0}},
        {"0 0= 5 0= 0 not", {1, 0, 1}},
        {"2 3 and 2 0 and 0 3 or 0 0 or", {1, 0, 1, 0}},
        {"base @", {10}},
        {"300 20000 ! 20000 @ 20000 c@", {300, 44}},
        {"-2 20000 c! 20000 c@", {-2}},
        {"5 20000 ! 3 20000 +! 20000 @", {8}},
        {"10 constant ten ten ten +", {20}},
        {"variable v v @ 9 v ! v @", {0, 9}},
        {"-5 abs 5 abs 3 7 max 7 3 max 3 7 min -1 -2 min", {5, 5, 7, 7, 3, -2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Only the stacks and error text are reset; the cases share one machine, so definitions
        // and memory carry over to later lines.
        vm::clear_stacks(m);
        t.err.text.clear();
        EXPECT_EQ(interpret_string(m, c.line), 0);
        // Listed bottom first, top last. 300 is 1 * 256 + 44, so c@ at its address finds the low
        // byte, 44; a stored byte of -2 comes back sign-extended.
        EXPECT_EQ(t.stack(), c.stack);
        EXPECT_EQ(t.err.text, "");
    }
}

TEST_F(KernelDef, DictionaryWordsMoveHere) {
    // Taken before create runs, so it is where the new entry will start.
    Addr here = m.ctx.here;
    ASSERT_EQ(interpret_string(m, "create buf 1 , 2 c, 3 allot here last"), 0);
    Addr entry = here;
    Addr body = static_cast<Addr>(entry + 9);  // "buf": 3 + 6
    // The body grows by 2 for the cell, 1 for the byte and 3 for allot, hence body + 6.
    EXPECT_EQ(t.stack(), (std::vector<int>{body + 6, entry}));
    EXPECT_EQ(m.ds.cell(body), 1);
    EXPECT_EQ(m.ds.byte(body + 2), 2);
    vm::clear_stacks(m);
    ASSERT_EQ(interpret_string(m, "buf entry buf"), 0);
    EXPECT_EQ(t.stack(), (std::vector<int>{body, body}));
}

TEST_F(KernelDef, ClassesAndTextWords) {
    EXPECT_EQ(entry_flags(m, dict_find(m, ":")), kDefinitionBit);
    EXPECT_EQ(entry_flags(m, dict_find(m, "forth")), kCommandBit);
    EXPECT_EQ(entry_flags(m, dict_find(m, "]")), kCodeWord);
    ASSERT_EQ(interpret_string(m, "( a comment ) c\" A\" char B\" .\" hi\""), 0);
    EXPECT_EQ(t.stack(), (std::vector<int>{65, 66}));
    EXPECT_EQ(t.out.text, "hi");
    ASSERT_EQ(interpret_string(m, "base ?"), 0);
    // The output was not cleared, so the earlier "hi" still precedes the number.
    EXPECT_EQ(t.out.text, "hi10 ");
    // An unknown name gives a message, yet interpret_string still returns 0.
    EXPECT_EQ(interpret_string(m, "forget ten"), 0);
    EXPECT_EQ(t.err.text, "ten ?\n");
}

TEST_F(KernelDef, LoopIndexWordsReadTheLoopFrame) {
    // A do frame as the machine lays it down: exit address, index, limit (limit on top).
    for (int v : {0x5000, 3, 10, 0x5100, 7, 20}) vm::return_push(m, static_cast<Cell>(v));
    ASSERT_EQ(interpret_string(m, "i j"), 0);
    // i reads the second cell from the top, the inner index 7; j reads the fifth, past the inner
    // frame's three cells, the outer index 3.
    EXPECT_EQ(t.stack(), (std::vector<int>{7, 3}));
}

}  // namespace
}  // namespace wexla::dict
