// Tests of the two stacks, the fault cell and its checkpoint.
#include "vm/stack.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/test_machine.h"
#include "vm/engine.h"

namespace wexla::vm {
namespace {

// Checks the bounded push, pop, peek, poke, roll and sink of the two stacks through the cells they
// leave in the data space, then how a pending fault is reported. The fixture gives a test its own
// machine, and its data() lists the data stack bottom first without popping, so looking at the
// stack changes neither depth nor fault code. Later tests run small programs through the engine to
// see what a fault leaves in register A and on the return stack.
struct Stacks : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;
    std::vector<int> data() {
        std::vector<int> v;
        for (int k = 0; k < data_depth(m); ++k)
            v.push_back(m.ds.cell(static_cast<Addr>(layout::kDataStack + 2 * k)));
        return v;
    }
};

TEST_F(Stacks, BothStacksHoldAHundredCellsInTheDataSpace) {
    for (int i = 0; i < 100; ++i) EXPECT_EQ(data_push(m, static_cast<Cell>(i + 1)), i + 1);
    EXPECT_EQ(vm_error(m), 0);
    EXPECT_EQ(data_push(m, 555), 0);
    EXPECT_EQ(vm_error(m), kStackOverflow);
    EXPECT_EQ(data_depth(m), 100);
    EXPECT_EQ(m.ds.cell(0x0EAE), 100);
    EXPECT_EQ(m.ds.cell(0x3FC2 + 2 * 99), 100);  // the top cell, unchanged
    EXPECT_EQ(m.ds.cell(0x408A), 0);             // nothing written past the stack
    // Positions count down from the top, so at depth 100 position 100 is slot 0, which holds the
    // first value pushed.
    EXPECT_EQ(data_peek(m, 100), 1);

    for (int i = 0; i < 100; ++i) return_push(m, static_cast<Cell>(-i));
    EXPECT_EQ(m.ds.cell(0x0EB0), 100);
    EXPECT_EQ(m.ds.cell(0x3EFA + 2 * 5), -5);
    // The data stack's overflow code is still pending here; a later fault overwrites it, as the
    // fault cell holds one code.
    return_push(m, 1);
    EXPECT_EQ(vm_error(m), kReturnOverflow);
    EXPECT_EQ(m.ds.cell(0x3FC2), 1);  // the data stack's first cell is untouched
}

TEST_F(Stacks, FailedOperationsYieldZeroAndSetTheirCode) {
    struct Case {
        const char* what;
        int (*op)(Machine&);
        int code;
    } cases[] = {
        {"pop past the bottom",
         [](Machine& m) {
             data_pop(m);
             data_pop(m);
             int v = data_pop(m);
             // Two pops emptied the stack and the third failed. Pushing 10 and 20 again restores
             // what the shared check expects, and a successful push leaves the fault code alone.
             data_push(m, 10);
             data_push(m, 20);
             return v;
         },
         kStackUnderflow},
        {"peek past the depth", [](Machine& m) { return int{data_peek(m, 3)}; }, kStackUnderflow},
        {"poke past the depth", [](Machine& m) { return int{data_poke(m, 3, 9)}; },
         kStackUnderflow},
        {"peek at 0", [](Machine& m) { return int{data_peek(m, 0)}; }, kStackUnderflow},
        {"peek at -1", [](Machine& m) { return int{data_peek(m, -1)}; }, kStackUnderflow},
        {"roll past the depth",
         [](Machine& m) {
             data_roll(m, 3);
             return 0;
         },
         kStackUnderflow},
        {"sink at 0",
         [](Machine& m) {
             // With depth 2, position 0 gives 2 - 0 = 2, which is not below 2, so the range test
             // rejects it before any cell moves.
             data_sink(m, 0);
             return 0;
         },
         kStackUnderflow},
        {"return pop", [](Machine& m) { return int{return_pop(m)}; }, kReturnUnderflow},
        {"return peek", [](Machine& m) { return int{return_peek(m, 1)}; }, kReturnUnderflow},
        {"return poke", [](Machine& m) { return int{return_poke(m, 1, 9)}; }, kReturnUnderflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clear_stacks(m);
        // clear_stacks leaves vm_error alone, so without this reset a code from the previous case
        // could satisfy the check below.
        set_vm_error(m, 0);
        data_push(m, 10);
        data_push(m, 20);
        EXPECT_EQ(c.op(m), 0);
        EXPECT_EQ(vm_error(m), c.code);
        EXPECT_EQ(data(), (std::vector<int>{10, 20}));
    }
}

TEST_F(Stacks, RollAndSinkAreInverse) {
    struct Case {
        bool roll;
        int n;
        std::vector<int> want;
    } cases[] = {
        {true, 3, {20, 30, 10}},  {false, 3, {30, 10, 20}}, {true, 2, {10, 30, 20}},
        {false, 2, {10, 30, 20}}, {true, 1, {10, 20, 30}},  {false, 1, {10, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.roll ? "roll " : "sink ") + std::to_string(c.n));
        clear_stacks(m);
        for (int v : {10, 20, 30}) data_push(m, static_cast<Cell>(v));
        // Roll 3 lifts the 10 from slot 0 to the top and moves 20 and 30 down one; sink 3 puts the
        // 30 in slot 0 and moves the others up.
        c.roll ? data_roll(m, c.n) : data_sink(m, c.n);
        EXPECT_EQ(data(), c.want);
        EXPECT_EQ(vm_error(m), 0);
    }
}

TEST_F(Stacks, CheckpointReportsTheLastCodeOnceAndClearsIt) {
    // Sets the underflow code, which the return-stack overflow below replaces, so only the later
    // fault is reported.
    data_pop(m);
    return_push(m, 1);
    for (int i = 0; i < 100; ++i) return_push(m, 1);  // the 101st overflows
    clear_stacks(m);                                  // leaves the pending code
    EXPECT_EQ(data_depth(m), 0);
    EXPECT_EQ(return_depth(m), 0);
    EXPECT_TRUE(report_fault(m, "compile: %s\n"));
    EXPECT_EQ(t.err.text, "compile: return-stack overflow\n");
    EXPECT_EQ(vm_error(m), 0);
    EXPECT_FALSE(report_fault(m, "%s\n"));
    EXPECT_EQ(t.err.text, "compile: return-stack overflow\n");
}

// An instruction that meets a fault still completes with 0 in place of each missing value.
TEST_F(Stacks, InstructionsCompleteWithSubstitutesBeforeTheCheckpoint) {
    constexpr Addr kCode = 0x5000;
    struct Case {
        const char* what;
        const char* code;
        int rdepth, a;
    } cases[] = {
        {"do on an empty stack", "do 0x1234 exit", 3, 77},
        {"branch on an empty stack", "branch 0x5010 lda 1 exit", 0, 77},  // ends before lda
        {"popa on an empty stack", "popa pushra exit", 0, 0},  // A := 0; ends before pushra
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The do case leaves three cells on the return stack, which would otherwise count towards
        // the next case's depth.
        clear_stacks(m);
        t.err.text.clear();
        // A starting value that neither lda loads: 77 afterwards shows that no lda ran, while popa
        // replaces it with 0.
        m.set_a(77);
        t.code(kCode, c.code);
        t.code(0x5010, "lda 9 exit");  // the branch target
        EXPECT_EQ(engine(m, kCode), -1);
        EXPECT_EQ(t.err.text, "stack underflow\n");
        EXPECT_EQ(return_depth(m), c.rdepth);
        if (c.rdepth == 3) {
            EXPECT_EQ(m.ds.cell(layout::kReturnStack), 0x1234);  // the exit address
        }
        EXPECT_EQ(m.reg_a(), c.a);
    }
}

}  // namespace
}  // namespace wexla::vm
