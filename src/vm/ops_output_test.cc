// Tests of number formatting and the output instructions.
#include <gtest/gtest.h>

#include "testing/test_machine.h"
#include "vm/engine.h"
#include "vm/format.h"
#include "vm/opcodes.h"
#include "vm/stack.h"

namespace wexla::vm {
namespace {

// Checks how numbers become text in a given base and what the output instructions do with it. The
// first test calls format_number directly; the others use a fixture that owns a fake machine,
// whose run pushes one operand, executes one instruction and collects the output. The number base
// sits in a cell of the data space, so it stays in force between runs until a test stores another.
TEST(FormatNumber, DigitsSignsAndBases) {
    // Digits from 10 up are consecutive characters from 'A': digit d is the byte 55 + d, so 36
    // gives 91, '[', and 200 gives 255. Base 202 would need 256 for its digit 201, more than a
    // byte holds, and counts as 10.
    struct Case {
        int32_t v;
        int base;
        const char* want;
    } cases[] = {{0, 10, "0"},
                 {7, 10, "7"},
                 {-32768, 10, "-32768"},
                 {65535, 16, "FFFF"},
                 {255, 2, "11111111"},
                 {35, 36, "Z"},
                 {36, 37, "["},
                 {-36, 37, "-["},
                 {200, 201, "\xff"},
                 {INT32_MIN, 2, "-10000000000000000000000000000000"},
                 {INT32_MAX, 36, "ZIK0ZJ"},
                 {INT32_MIN, 10, "-2147483648"},
                 // Bases that cannot work count as 10.
                 {123, 0, "123"},
                 {-45, 1, "-45"},
                 {99, -16, "99"},
                 {99, 202, "99"},
                 {99, 32767, "99"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.v) + " base " + std::to_string(c.base));
        // INT32_MIN in base 2 takes a sign, 32 digits and the NUL, so the buffer needs at least 34
        // bytes.
        char buf[kFormatBufSize];
        EXPECT_EQ(format_number(buf, c.v, c.base), buf);
        EXPECT_STREQ(buf, c.want);
    }
}

struct OutputOps : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;
    /// Pushes v, runs one instruction and gives what it wrote to standard output.
    std::string run(Op op, int v) {
        data_push(m, static_cast<Cell>(v));
        EXPECT_EQ(t.run_op(op), 0);
        return t.out.take();
    }
};

TEST_F(OutputOps, PrintSignedAndUnsigned) {
    struct Case {
        Op op;
        int v;
        int base;
        const char* want;
    } cases[] = {{Op::print, 0, 10, "0 "},          {Op::print, -32768, 10, "-32768 "},
                 {Op::print, -1, 10, "-1 "},        {Op::uprint, -1, 10, "65535 "},
                 {Op::uprint, -1, 16, "FFFF "},     {Op::uprint, -32768, 16, "8000 "},
                 {Op::print, -32768, 16, "-8000 "}, {Op::print, 5, 2, "101 "},
                 {Op::print, 42, 0, "42 "},         {Op::print, 42, 1, "42 "},
                 {Op::uprint, 42, -3, "42 "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        m.ds.set_cell(layout::kVarBase, c.base);
        EXPECT_EQ(run(c.op, c.v), c.want);
        // Printing consumes its operand and leaves no result.
        EXPECT_EQ(data_depth(m), 0);
    }
}

TEST_F(OutputOps, SprintUsesOneBufferAndPrintLeavesIt) {
    EXPECT_EQ(run(Op::sprint, -12), "");
    // Read as unsigned, the cell is 65536 - 12 = 65524. This text replaces "-12", so both
    // addresses on the stack now lead to it.
    EXPECT_EQ(run(Op::usprint, -12), "");
    ASSERT_EQ(data_depth(m), 2);
    EXPECT_EQ(static_cast<Addr>(data_peek(m, 1)), layout::kSprintBuf);
    EXPECT_EQ(static_cast<Addr>(data_peek(m, 2)), layout::kSprintBuf);
    EXPECT_EQ(m.ds.c_string(layout::kSprintBuf), "65524");
    run(Op::print, 7);
    EXPECT_EQ(m.ds.c_string(layout::kSprintBuf), "65524");
    // The longest text, base 2, stays inside the 33-byte buffer.
    m.ds.set_byte(layout::kSprintBuf + 33, 0xAA);
    m.ds.set_cell(layout::kVarBase, 2);
    run(Op::sprint, -32768);
    EXPECT_EQ(m.ds.c_string(layout::kSprintBuf), "-1000000000000000");
    EXPECT_EQ(m.ds.byte(layout::kSprintBuf + 33), 0xAA);
}

TEST_F(OutputOps, EchoAndType) {
    // 321 is 256 + 65; the low byte, 65, is written.
    EXPECT_EQ(run(Op::echo, 321), "A");
    EXPECT_EQ(run(Op::echo, 0), std::string(1, '\0'));
    m.ds.store_string(0x6000, "typed text");
    EXPECT_EQ(run(Op::type, 0x6000), "typed text");
    m.ds.fill(0xFFFE, 'e', 2);
    EXPECT_EQ(run(Op::type, 0xFFFE), "ee");  // the end of the space ends the string
}

TEST_F(OutputOps, PopFromEmptyStackIsReported) {
    // Called without the fixture's run, which would push an operand and expect 0.
    EXPECT_EQ(t.run_op(Op::print), -1);
    EXPECT_EQ(t.err.text, "stack underflow\n");
}

}  // namespace
}  // namespace wexla::vm
