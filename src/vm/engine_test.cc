// Tests of the run loop, the trace and the core instructions.
#include "vm/engine.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/test_machine.h"
#include "vm/opcodes.h"
#include "vm/stack.h"

namespace wexla::vm {
namespace {

constexpr Addr kCode = 0x5000;

struct Engine : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;
    int run(const std::string& code) {
        t.code(kCode, code);
        return engine(m, kCode);
    }
};

TEST_F(Engine, ExitAloneEndsAtOnceAndTracesRet) {
    m.ds.set_cell(layout::kVarTracemode, 1);
    EXPECT_EQ(run("exit"), 0);
    EXPECT_EQ(t.err.text, ">( 0)5000: ret\n");
}

TEST_F(Engine, OperandEqualToExitIsSkipped) {
    EXPECT_EQ(run("push 49 exit"), 0);
    EXPECT_EQ(data_pop(m), 49);
}

TEST_F(Engine, TraceLinesShowOperandsByKind) {
    m.ds.set_cell(layout::kVarTracemode, 1);
    run("push 10 lda -2 jump there exit there: exit exit");
    EXPECT_EQ(t.err.text,
              ">( 0)5000: push 10\n>( 1)5003: lda -2\n>( 1)5006: jump 500A\n>( 1)500A: ret\n");
}

TEST_F(Engine, OpcodeAboveTableIsInternalError) {
    // The first byte past the table's last code, wherever the table ends, and two beyond it.
    int past = kOpcodes[kOpcodeCount - 1].code + 1;
    std::string first =
        "engine: internal error(" + std::to_string(static_cast<int8_t>(past)) + ")\n";
    struct Case {
        int byte;
        std::string msg;
    } cases[] = {{past, first},
                 {200, "engine: internal error(-56)\n"},
                 {255, "engine: internal error(-1)\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte);
        t.err.text.clear();
        EXPECT_EQ(run("#" + std::to_string(c.byte)), -1);
        EXPECT_EQ(t.err.text, c.msg);
    }
}

TEST_F(Engine, UnderflowInNestedRunReportedOnceAndEndsBoth) {
    t.code(0x6000, "popa exit");
    EXPECT_EQ(run("call 0x6000 push 1 exit"), -1);
    EXPECT_EQ(t.err.text, "stack underflow\n");
    EXPECT_EQ(data_depth(m), 0);
}

TEST_F(Engine, StopInCalledWordEndsEveryRun) {
    t.code(0x6000, "stop exit");
    EXPECT_EQ(run("call 0x6000 push 1 exit"), 3);
    EXPECT_EQ(t.err.text, "");
    EXPECT_EQ(data_depth(m), 0);
}

TEST_F(Engine, RunawayRecursionIsStackOverflowNotCrash) {
    EXPECT_EQ(run("self: call self exit"), -1);
    EXPECT_EQ(t.err.text, "Stack overflow!\n");
    EXPECT_EQ(m.nesting, 0);
}

TEST_F(Engine, ArithmeticTable) {
    struct Case {
        Op op;
        int a, b, want;
    } cases[] = {{Op::add, 32767, 1, -32768}, {Op::sub, 0, 1, -1},
                 {Op::mul, 300, 300, 24464},  {Op::div, -7, 2, -3},
                 {Op::mod, -7, 2, -1},        {Op::div, 5, 0, 0},
                 {Op::mod, 5, 0, 0},          {Op::div, -32768, -1, -32768},
                 {Op::mod, -32768, -1, 0},    {Op::minus, 5, 0, -5},
                 {Op::and_, 2, 4, 1},         {Op::and_, 2, 0, 0},
                 {Op::or_, 0, 0, 0},          {Op::or_, 0, 3, 1},
                 {Op::not_, 0, 0, 1},         {Op::not_, 7, 0, 0},
                 {Op::equal, 3, 3, 1},        {Op::lt, -1, 0, 1},
                 {Op::gt, -1, 0, 0}};
    for (auto c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op));
        m.set_a(c.a);
        m.set_b(c.b);
        EXPECT_EQ(t.run_op(c.op), 0);
        EXPECT_EQ(m.reg_a(), c.want);
        EXPECT_EQ(m.reg_b(), c.b);
    }
}

TEST_F(Engine, MemoryAccessAnyAddressWithWrap) {
    m.set_a(0x7001);
    m.set_b(0x1234);
    run("putm exit");  // at an odd address
    EXPECT_EQ(m.ds.byte(0x7001), 0x34);
    EXPECT_EQ(m.ds.byte(0x7002), 0x12);
    m.set_a(-1);  // 0xFFFF: the high byte wraps to address 0
    run("putm exit");
    EXPECT_EQ(m.ds.byte(0xFFFF), 0x34);
    EXPECT_EQ(m.ds.byte(0x0000), 0x12);
    m.ds.set_byte(0x7000, 0xFF);
    m.set_a(0x7000);
    run("getmc exit");
    EXPECT_EQ(m.reg_b(), -1);
    m.set_b(0x1234);
    run("putmc exit");
    EXPECT_EQ(m.ds.byte(0x7000), 0x34);
}

TEST_F(Engine, CountedLoops) {
    // The body runs once when the limit equals the index.
    EXPECT_EQ(run("push 5 push 5 do out body: push 7 loop body out: exit"), 0);
    EXPECT_EQ(data_depth(m), 1);
    EXPECT_EQ(return_depth(m), 0);
    // ploop with step 2 from 0 below 5 pushes the index: 0 2 4
    clear_stacks(m);
    run("push 5 push 0 do out body: getra 2 pusha push 2 ploop body out: exit");
    ASSERT_EQ(data_depth(m), 3);
    EXPECT_EQ(data_peek(m, 3), 0);
    EXPECT_EQ(data_peek(m, 2), 2);
    EXPECT_EQ(data_peek(m, 1), 4);
}

TEST_F(Engine, StackShuffles) {
    struct Case {
        Op op;
        int n;
        std::initializer_list<int> want;
    } cases[] = {{Op::pick, 1, {10, 20, 30, 30}},
                 {Op::pick, 3, {10, 20, 30, 10}},
                 {Op::roll, 3, {20, 30, 10}},
                 {Op::sink, 3, {30, 10, 20}},
                 {Op::roll, 1, {10, 20, 30}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.op) * 10 + c.n);
        clear_stacks(m);
        for (int v : {10, 20, 30, c.n}) data_push(m, v);
        EXPECT_EQ(t.run_op(c.op), 0);
        ASSERT_EQ(data_depth(m), static_cast<int>(c.want.size()));
        int i = static_cast<int>(c.want.size());
        for (int v : c.want) EXPECT_EQ(data_peek(m, i--), v);
    }
}

TEST_F(Engine, LeaveOnShortReturnStackFailsAtCheckpoint) {
    EXPECT_EQ(run("leave exit"), -1);
    EXPECT_EQ(t.err.text, "return-stack underflow\n");
}

// Registers A and B, the stack depths, vm_error and tracemode live in the data space, where a
// script may store into them; the engine must see such a store at once.
TEST_F(Engine, StoresIntoMachineCellsTakeEffectAtOnce) {
    struct Case {
        const char* what;
        const char* code;
        int rc;
        int top;  // the top of the data stack afterwards
        const char* err;
    } cases[] = {
        {"putm into A", "lda 0x362E ldb 77 putm pusha exit", 0, 77, ""},
        {"putm into the depth", "push 9 push 8 lda 0x0EAE ldb 1 putm depth pusha exit", 0, 1,
         ""},  // the depth is then 1: A := 1, pushed above the 9
        {"getm of A", "lda 0x362E getm pushb exit", 0, 0x362E, ""},
        {"library word reads A", "lda 0x7000 strlen pusha exit", 0, 3, ""},
        {"putm into vm_error", "lda 0x0EAC ldb 2 putm push 1 exit", -1, 0, "stack underflow\n"},
        {"putm into tracemode", "lda 0x4139 ldb 1 putm push 7 exit", 0, 7,
         ">( 0)5007: push 7\n>( 1)500A: ret\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_stacks(m);
        m.ds.set_cell(layout::kVarTracemode, 0);
        m.ds.store_string(0x7000, "abc");
        t.err.text.clear();
        EXPECT_EQ(run(c.code), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(data_peek(m, 1), c.top);
        }
        EXPECT_EQ(t.err.text, c.err);
    }
}

// A word that counts the cell at 0x7000 down and calls itself until it reaches 0, run from a
// call: the count is the number of nested runs below the outer one.
TEST_F(Engine, NestedRunsBoundedAtTheSameDepthHoweverDeep) {
    t.code(0x6000,
           "lda 0x7000 getm swap ldb 1 sub pusha popb lda 0x7000 putm pushb "
           "branch done call 0x6000 done: exit");
    struct Case {
        int count, rc;
        const char* err;
    } cases[] = {
        {1, 0, ""}, {200, 0, ""}, {kMaxNesting - 1, 0, ""}, {kMaxNesting, -1, "Stack overflow!\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        clear_stacks(m);
        t.err.text.clear();
        m.ds.set_cell(0x7000, c.count);
        EXPECT_EQ(run("call 0x6000 exit"), c.rc);
        EXPECT_EQ(t.err.text, c.err);
        EXPECT_EQ(m.nesting, 0);
        if (c.rc == 0) {
            EXPECT_EQ(m.ds.cell(0x7000), 0);
        }
    }
}

// The interrupt record is looked at after every instruction, also inside a loop that never
// calls anything. The loop is bounded by its own count, so an engine that missed the record
// ends the test with a failure instead of running for ever.
TEST_F(Engine, InterruptSeenInsideALoop) {
    static volatile sig_atomic_t flag = 1;
    static int handled = 0;
    handled = 0;
    m.interrupt = &flag;
    m.on_interrupt = [](Machine& mm) {
        ++handled;
        if (return_depth(mm) == 3) {  // inside the loop: its loop becomes leave
            mm.ds.set_byte(static_cast<Addr>(kCode + 9), 50);
            flag = 0;
        }
    };
    EXPECT_EQ(run("push 30000 push 0 do out again: loop again out: exit"), 0);
    EXPECT_EQ(handled, 3);  // after push, push and do
    EXPECT_EQ(return_depth(m), 0);
}

}  // namespace
}  // namespace wexla::vm

namespace wexla::vm {
namespace {

// The trace line is built from the opcode's operand kind: both cells for switch, one address
// for 1 to 7, a signed number for positions and values, nothing for wait and the rest.
TEST(EngineTrace, LineOfEveryOperandKind) {
    fake::TestMachine t;
    struct Case {
        const char* code;
        int depth;
        const char* line;
    } cases[] = {
        {"switch 0x1234 0xB00A", 0, ">( 0)5000: switch 1234 B00A\n"},
        {"end-wait 0xB00A", 3, ">( 3)5000: end-wait B00A\n"},
        {"call 5", 12, ">(12)5000: call 0005\n"},
        {"getra -1", 0, ">( 0)5000: getra -1\n"},
        {"ldb -32768", 0, ">( 0)5000: ldb -32768\n"},
        {"wait #1 #2 #3", 1, ">( 1)5000: wait\n"},
        {"rs-type", 0, ">( 0)5000: rs-type\n"},
        {"system", 100, ">(100)5000: system\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        t.err.text.clear();
        t.code(kCode, c.code);
        t.m.ds.set_cell(layout::kDataDepth, c.depth);
        trace_instruction(t.m, kCode);
        EXPECT_EQ(t.err.text, c.line);
    }
}

TEST(EngineTrace, NestedRunsTraceInLine) {
    fake::TestMachine t;
    t.m.ds.set_cell(layout::kVarTracemode, 1);
    t.code(0x6000, "pusha exit");
    t.code(kCode, "call 0x6000 popa exit");
    EXPECT_EQ(engine(t.m, kCode), 0);
    EXPECT_EQ(t.err.text,
              ">( 0)5000: call 6000\n>( 0)6000: pusha\n>( 1)6001: ret\n>( 1)5003: popa\n"
              ">( 0)5004: ret\n");
}

}  // namespace
}  // namespace wexla::vm

namespace wexla::vm {
namespace {

// here and last come into A; allot moves here either way; wdict and wdictc write at here
// before the overflow check, so a refused write still leaves its bytes there.
TEST(EngineDictionary, HereLastAllotAndWritesAtTheArenaEnd) {
    struct Case {
        const char* what;
        int here, a;
        Op opcode;
        int rc, here_after;
        int byte_at_here;  // -1: not checked
    } cases[] = {
        {"allot -2", 0x5000, -2, Op::allot, 0, 0x4FFE, -1},
        {"allot to the last byte", 0xC000, 0x89, Op::allot, 0, 0xC089, -1},
        {"allot past it", 0xC089, 1, Op::allot, -1, 0xC089, -1},
        {"wdict", 0x5000, 0x1234, Op::wdict, 0, 0x5002, 0x34},
        {"wdict at the end", 0xC089, 0x1234, Op::wdict, -1, 0xC089, 0x34},
        {"wdictc", 0x5000, 0x1234, Op::wdictc, 0, 0x5001, 0x34},
        {"wdictc at the end", 0xC089, 0x77, Op::wdictc, -1, 0xC089, 0x77},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake::TestMachine t;
        t.m.ctx.here = static_cast<Addr>(c.here);
        t.m.set_a(c.a);
        t.poke(0x3CD8, {static_cast<int>(c.opcode), static_cast<int>(Op::exit)});
        EXPECT_EQ(engine(t.m, 0x3CD8), c.rc);
        EXPECT_EQ(t.m.ctx.here, c.here_after);
        EXPECT_EQ(t.err.text, c.rc ? "wexla: dictionary overflow\n" : "");
        if (c.byte_at_here >= 0) {
            EXPECT_EQ(t.m.ds.byte(static_cast<Addr>(c.here)), c.byte_at_here);
        }
    }
    fake::TestMachine t;
    t.code(0x3CD8, "here pusha last pusha exit");
    EXPECT_EQ(engine(t.m, 0x3CD8), 0);
    EXPECT_EQ(data_pop(t.m), 0x41AF);
    EXPECT_EQ(data_pop(t.m), 0x41BF);
}

}  // namespace
}  // namespace wexla::vm
