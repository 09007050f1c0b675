// Tests of the string instructions and getenv.
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/test_machine.h"
#include "vm/engine.h"
#include "vm/opcodes.h"

namespace wexla::vm {
namespace {

constexpr Addr kS1 = 0x6000;
constexpr Addr kS2 = 0x6100;

struct StringOps : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;
    /// Runs one instruction with A and B set; returns the new A.
    int run(Op op, int a, int b = 0) { return t.op_a(op, a, b); }
    void put(Addr a, const char* s) { m.ds.store_string(a, s); }
    std::string at(Addr a) { return m.ds.c_string(a); }
};

TEST_F(StringOps, CopyAndAppend) {
    put(kS1, "abc");
    put(kS2, "defg");
    EXPECT_EQ(run(Op::strcat_, kS1, kS2), kS1);
    EXPECT_EQ(at(kS1), "abcdefg");
    EXPECT_EQ(run(Op::strcpy_, kS1, kS2), kS1);
    EXPECT_EQ(at(kS1), "defg");
    EXPECT_EQ(m.reg_b(), kS2);
    // Overlapping: the copy is of the source as it was.
    put(kS1, "hello");
    run(Op::strcpy_, kS1 + 2, kS1);
    EXPECT_EQ(at(kS1), "hehello");
}

TEST_F(StringOps, CopiesStopAtTheEndOfTheSpace) {
    put(kS2, "123456");
    m.ds.set_byte(0, 0x55);
    run(Op::strcpy_, 0xFFFC, kS2);
    EXPECT_EQ(at(0xFFFC), "123");
    EXPECT_EQ(m.ds.byte(0xFFFF), 0);
    EXPECT_EQ(m.ds.byte(0), 0x55);  // nothing wrapped to the bottom
    put(0xFFFC, "xy");
    run(Op::strcat_, 0xFFFC, kS2);
    EXPECT_EQ(at(0xFFFC), "xy1");
    // A string that runs into the end of the space without a NUL: nothing more is written.
    m.ds.fill(0xFFF0, 'z', 16);
    run(Op::strcat_, 0xFFF0, kS2);
    EXPECT_EQ(m.ds.byte(0), 0x55);
    EXPECT_EQ(run(Op::strlen_, 0xFFF0), 16);
}

TEST_F(StringOps, StrtolFollowsTheConversionRules) {
    struct Case {
        const char* s;
        int base;
        int want;
    } cases[] = {
        {"  -12abc", 10, -12},   {"0x1F", 0, 31},         {"0x1F", 16, 31}, {"1F", 16, 31},
        {"017", 0, 15},          {"xyz", 10, 0},          {"123", 1, 0},    {"123", 37, 0},
        {"123", -2, 0},          {"70000", 10, 4464},     {"+7", 10, 7},    {"zz", 36, 1295},
        {"ZZ", 36, 1295},        {"99999999999", 10, -1},  // clamped to 2147483647, low 16 bits
        {"-99999999999", 10, 0},                           // clamped to -2147483648, low 16 bits
        {"0xg", 16, 0},          {"\t\n 101", 2, 5},      {"", 10, 0},      {"-", 10, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.s) + " base " + std::to_string(c.base));
        put(kS1, c.s);
        m.ds.set_cell(layout::kVarBase, c.base);
        EXPECT_EQ(run(Op::strtol_, kS1), c.want);
    }
}

TEST_F(StringOps, CompareSearchAndLength) {
    put(kS1, "a");
    put(kS2, "b");
    EXPECT_EQ(run(Op::strcmp_, kS1, kS2), -1);
    EXPECT_EQ(run(Op::strcmp_, kS2, kS1), 1);
    EXPECT_EQ(run(Op::strcmp_, kS1, kS1), 0);
    put(kS1, "\xff");
    put(kS2, "");
    EXPECT_EQ(run(Op::strcmp_, kS1, kS2), 255);  // bytes taken unsigned
    EXPECT_EQ(run(Op::strcmp_, kS2, kS1), -255);

    put(kS1, "hello world");
    EXPECT_EQ(run(Op::strlen_, kS1), 11);
    EXPECT_EQ(run(Op::strchr_, kS1, 'o'), kS1 + 4);
    EXPECT_EQ(run(Op::strchr_, kS1, 0x100 + 'w'), kS1 + 6);  // the low byte counts
    EXPECT_EQ(run(Op::strchr_, kS1, 'z'), 0);
    EXPECT_EQ(run(Op::strchr_, kS1, 0x300), kS1 + 11);  // low byte 0 finds the NUL
    put(kS2, "world");
    EXPECT_EQ(run(Op::strstr_, kS1, kS2), kS1 + 6);
    put(kS2, "worlds");
    EXPECT_EQ(run(Op::strstr_, kS1, kS2), 0);
    put(kS2, "");
    EXPECT_EQ(run(Op::strstr_, kS1, kS2), kS1);
}

TEST_F(StringOps, GetenvGivesAStableCopy) {
    t.files.environment = {{"WEXLA_TEST_VAR", "value one"}, {"WEXLA_TEST_EMPTY", ""}};
    put(kS1, "WEXLA_TEST_VAR");
    int first = run(Op::getenv_, kS1);
    ASSERT_NE(first, 0);
    EXPECT_GE(static_cast<Addr>(first), layout::kEnvArea);
    EXPECT_EQ(at(static_cast<Addr>(first)), "value one");
    // Asked again after the process environment changed: the same address and text.
    t.files.environment["WEXLA_TEST_VAR"] = "value two";
    EXPECT_EQ(run(Op::getenv_, kS1), first);
    EXPECT_EQ(at(static_cast<Addr>(first)), "value one");
    put(kS2, "WEXLA_TEST_EMPTY");
    int empty = run(Op::getenv_, kS2);
    ASSERT_NE(empty, 0);
    EXPECT_NE(empty, first);
    EXPECT_EQ(at(static_cast<Addr>(empty)), "");

    for (const char* name :
         {"", "wexla_test_var", "WEXLA_TEST", "WEXLA_TEST_VAR=value", "WEXLA_NO_SUCH_VARIABLE"}) {
        SCOPED_TRACE(name);
        put(kS1, name);
        EXPECT_EQ(run(Op::getenv_, kS1), 0);
    }
}

TEST_F(StringOps, GetenvAreaFullFailsWithAMessage) {
    std::string big(10000, 'x');
    t.files.environment = {
        {"WEXLA_TEST_BIG1", big}, {"WEXLA_TEST_BIG2", big}, {"WEXLA_TEST_SMALL", "s"}};
    put(kS1, "WEXLA_TEST_BIG1");
    int first = run(Op::getenv_, kS1);
    EXPECT_NE(first, 0);
    // Asked for again and again, the same value takes no more room.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(run(Op::getenv_, kS1), first);
    put(kS2, "WEXLA_TEST_SMALL");
    EXPECT_NE(run(Op::getenv_, kS2), 0);
    EXPECT_EQ(t.err.text, "");
    // 13404 bytes of area: the second big one does not fit, and that is no "no such variable".
    put(kS2, "WEXLA_TEST_BIG2");
    m.set_a(kS2);
    EXPECT_EQ(t.run_op(Op::getenv_), kRcFail);
    EXPECT_EQ(m.reg_a(), 0);
    EXPECT_EQ(t.err.text,
              "getenv: WEXLA_TEST_BIG2: no room for its value (10001 bytes; 3401 of 13404 "
              "left)\n");
    EXPECT_EQ(run(Op::getenv_, kS1), first);  // the first stays where it was
}

}  // namespace
}  // namespace wexla::vm
