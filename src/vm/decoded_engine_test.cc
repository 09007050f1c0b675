// Tests of the decoded engine: every case runs in both engines, which must agree on the
// return code, the messages and trace lines, and the whole data space; the cases are the
// ones where the decoded form could drift from the bytes (code written while or between
// runs, words decoded in line, fused instructions meeting a fault, traces, the nesting
// bound, code outside the dictionary arena).
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "testing/test_machine.h"
#include "vm/decoded.h"
#include "vm/engine.h"
#include "vm/stack.h"

namespace wexla::vm {
namespace {

constexpr Addr kCode = 0x5000;
constexpr Addr kWord = 0x6000;

struct Outcome {
    std::vector<int> rcs;
    std::vector<int> stack;
    std::string err;
    DataSpace ds;
};

/// Runs setup, then each of the runs, on a fresh machine in the engine given.
Outcome run_in(bool plain, const std::function<void(fake::TestMachine&)>& setup,
               const std::vector<std::function<int(fake::TestMachine&)>>& runs) {
    fake::TestMachine t;
    use_engine(t.m, plain ? EngineKind::plain : EngineKind::decoded);
    setup(t);
    Outcome o;
    for (const auto& r : runs) o.rcs.push_back(r(t));
    o.stack = t.stack();
    o.err = t.err.text;
    o.ds = t.m.ds;
    return o;
}

/// Both engines' outcomes, after checking that they are the same.
Outcome both(const std::function<void(fake::TestMachine&)>& setup,
             const std::vector<std::function<int(fake::TestMachine&)>>& runs) {
    Outcome p = run_in(true, setup, runs);
    Outcome d = run_in(false, setup, runs);
    EXPECT_EQ(p.rcs, d.rcs);
    EXPECT_EQ(p.stack, d.stack);
    EXPECT_EQ(p.err, d.err);
    for (size_t a = 0; a < DataSpace::kSize; ++a) {
        if (p.ds.byte(static_cast<Addr>(a)) != d.ds.byte(static_cast<Addr>(a))) {
            ADD_FAILURE() << "the data spaces differ at " << std::hex << a;
            break;
        }
    }
    return d;
}

std::function<int(fake::TestMachine&)> run_at(Addr a) {
    return [a](fake::TestMachine& t) { return engine(t.m, a); };
}
std::function<int(fake::TestMachine&)> poke_then_run(Addr at, std::vector<int> bytes,
                                                     Addr a = kCode) {
    return [=](fake::TestMachine& t) {
        for (size_t i = 0; i < bytes.size(); ++i)
            t.m.ds.set_byte(static_cast<Addr>(at + i), static_cast<uint8_t>(bytes[i]));
        return engine(t.m, a);
    };
}

TEST(DecodedEngine, CodeWrittenBetweenAndDuringRunsRunsAsTheBytesSay) {
    struct Case {
        const char* what;
        std::function<void(fake::TestMachine&)> setup;
        std::vector<std::function<int(fake::TestMachine&)>> runs;
        std::vector<int> stack;
    } cases[] = {
        {"an operand patched from outside between runs",
         [](fake::TestMachine& t) { t.code(kCode, "push 1 exit"); },
         {run_at(kCode), poke_then_run(kCode + 1, {5})},
         {1, 5}},
        {"a run patching the instruction after the store",
         [](fake::TestMachine& t) { t.code(kCode, "lda 0x5008 ldb 9 putmc push 1 exit"); },
         {run_at(kCode), poke_then_run(kCode + 8, {1})},
         {9, 9}},
        // the word at 6000 (push 1) is short enough to be decoded in line with its callers
        {"a word decoded in line, changed between runs",
         [](fake::TestMachine& t) {
             t.code(kWord, "push 1 exit");
             t.code(kCode, "call 0x6000 call 0x6000 exit");
         },
         {run_at(kCode), poke_then_run(kWord + 1, {4})},
         {1, 1, 4, 4}},
        {"a word decoded in line, changed by its caller between two calls",
         [](fake::TestMachine& t) {
             t.code(kWord, "push 1 exit");
             t.code(kCode, "call 0x6000 lda 0x6001 ldb 7 putmc call 0x6000 exit");
         },
         {run_at(kCode)},
         {1, 7}},
        // call 6000 where 6000 is jump 6010; then the jump slot is pointed at 6020
        {"a jump slot patched",
         [](fake::TestMachine& t) {
             t.code(kWord, "jump 0x6010");
             t.code(kWord + 0x10, "push 1 exit");
             t.code(kWord + 0x20, "push 2 exit");
             t.code(kCode, "call 0x6000 exit");
         },
         {run_at(kCode), poke_then_run(kWord + 1, {0x20})},
         {1, 2}},
        // a loop whose body stores into the loop's own push operand on its second pass
        {"a loop rewriting its own body",
         [](fake::TestMachine& t) {
             t.code(kCode,
                    "push 3 push 0 do 0x501A getra 2 pusha lda 0x5015 getrb 2 putmc push 0 loop "
                    "0x5009 exit");
         },
         {run_at(kCode)},
         {0, 0, 1, 1, 2, 2}},
        // the bytes of a decoded body replaced wholesale, as loading an image does
        {"bytes stored as a block",
         [](fake::TestMachine& t) { t.code(kCode, "push 1 exit"); },
         {run_at(kCode),
          [](fake::TestMachine& t) {
              std::vector<uint8_t> code;
              for (int b : fake::assemble("push 2 push 3 exit", kCode)) code.push_back(b);
              t.m.ds.store_bytes(kCode, code.data(), code.size());
              return engine(t.m, kCode);
          }},
         {1, 2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = both(c.setup, c.runs);
        EXPECT_EQ(o.stack, c.stack);
        for (int rc : o.rcs) EXPECT_EQ(rc, 0);
    }
}

TEST(DecodedEngine, FaultsTracesAndTheNestingBoundAreThePlainEngines) {
    struct Case {
        const char* what;
        std::function<void(fake::TestMachine&)> setup;
        int rc;
        std::vector<int> stack;
        const char* err;  // nullptr: only that both engines agree
    } cases[] = {
        // getra 5 and pusha are one fused handler; the fault of the first stops the second
        {"a fault in the first of a fused pair",
         [](fake::TestMachine& t) { t.code(kCode, "getra 5 pusha exit"); },
         -1,
         {},
         "return-stack underflow\n"},
        {"a fault in a word decoded in line",
         [](fake::TestMachine& t) {
             t.code(kWord, "popa pusha exit");
             t.code(kCode, "call 0x6000 push 3 exit");
         },
         -1,
         {},
         "stack underflow\n"},
        {"a trace of a loop calling a word decoded in line",
         [](fake::TestMachine& t) {
             t.m.ds.set_cell(layout::kVarTracemode, 1);
             t.code(kWord, "getra 2 pusha exit");
             t.code(kCode, "push 2 push 0 do 0x500F call 0x6000 loop 0x5009 exit");
         },
         0,
         {0, 1},
         ">( 0)5000: push 2\n>( 1)5003: push 0\n>( 2)5006: do 500F\n>( 0)5009: call 6000\n"
         ">( 0)6000: getra 2\n>( 0)6003: pusha\n>( 1)6004: ret\n>( 1)500C: loop 5009\n"
         ">( 1)5009: call 6000\n>( 1)6000: getra 2\n>( 1)6003: pusha\n>( 2)6004: ret\n"
         ">( 2)500C: loop 5009\n>( 2)500F: ret\n"},
        {"tracemode set by the running code",
         [](fake::TestMachine& t) {
             t.code(kWord, "push 1 exit");
             t.code(kCode, "lda 0x4139 ldb 1 putm push 7 call 0x6000 exit");
         },
         0,
         {7, 1},
         ">( 0)5007: push 7\n>( 1)500A: call 6000\n>( 1)6000: push 1\n>( 2)6003: ret\n"
         ">( 2)500D: ret\n"},
        {"a word decoded in line called at the nesting bound",
         [](fake::TestMachine& t) {
             t.m.nesting = kMaxNesting - 1;
             t.code(kWord, "push 1 exit");
             t.code(kCode, "push 2 call 0x6000 exit");
         },
         -1,
         {2},
         "Stack overflow!\n"},
        // C200 is the history buffer, outside the arena
        {"code outside the arena",
         [](fake::TestMachine& t) {
             t.code(kWord, "push 1 exit");
             t.code(0xC200, "push 4 call 0x6000 exit");
             t.code(kCode, "call 0xC200 jump 0xC200");
         },
         0,
         {4, 1, 4, 1},
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = both(c.setup, {run_at(kCode)});
        EXPECT_EQ(o.rcs[0], c.rc);
        EXPECT_EQ(o.stack, c.stack);
        if (c.err) {
            EXPECT_EQ(o.err, c.err);
        }
    }
}

// A fused run tests the depths it needs once, at its head; wherever a stack would fault on
// the way, each instruction runs with its own tests, so that the fault comes where the plain
// engine has it.
TEST(DecodedEngine, FusedRunsFaultWhereThePlainEngineDoes) {
    struct Case {
        const char* what;
        const char* code;
        int rc;
    } cases[] = {
        {"a run whose head finds the return stack too shallow",
         "getra 2 swap geta 1 add puta 1 exit", -1},
        {"a loop leaving a cell on each pass, so that its head tests again",
         "push 5 push 0 do out top: getra 2 pusha getra 2 pusha popa loop top out: exit", 0},
        {"a loop pushing until the data stack is full",
         "push 300 push 0 do out top: pusha loop top out: exit", -1},
        {"a loop popping until the data stack is empty",
         "push 1 push 2 push 3 push 9 push 0 do out top: popa popb loop top out: exit", -1},
        {"a jump into the middle of a straight run",
         "push 5 jump mid push 1 mid: popa pusha pusha add pusha exit", 0},
        {"the data depth cell written past the stack's size",
         "lda 0x0EAE ldb 200 putm geta 1 pusha exit", -1},
        {"a return-stack loop frame taken apart inside the loop",
         "push 4 push 0 do out top: popra poprb pushrb pushra getra 2 pusha loop top out: exit", 0},
        // the loop repeats the run headed by top; reached from mid, top's test was not made
        // (the run from mid reaches the loop back to top without having tested top's needs)
        {"a jump to the second part of a fused pair in a repeating run",
         "push 5 push 0 do out jump mid top: geta 3 mid: add swap swap loop top out: exit", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Outcome o = both([&](fake::TestMachine& t) { t.code(kCode, c.code); },
                         {run_at(kCode), run_at(kCode)});
        EXPECT_EQ(o.rcs[0], c.rc);
    }
}

// The interrupt record is looked at after every instruction, also between the parts of a fused
// handler and inside a word decoded in line; a handler that rewrites the running word's next
// instruction gets the new bytes run.
TEST(DecodedEngine, InterruptHandlerSeenAfterEveryInstructionAndItsWritesRun) {
    static volatile sig_atomic_t flag;
    static int handled;
    auto setup = [](fake::TestMachine& t) {
        flag = 1;
        handled = 0;
        t.m.interrupt = &flag;
        t.m.on_interrupt = [](Machine& mm) {
            if (++handled == 1) mm.ds.set_byte(kWord + 4, 9);  // push 2 becomes push 9
        };
        t.code(kWord, "push 1 push 2 exit");  // decoded in line
        t.code(kCode, "call 0x6000 exit");
    };
    for (bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "decoded");
        Outcome o = run_in(plain, setup, {run_at(kCode)});
        EXPECT_EQ(o.rcs[0], 0);
        EXPECT_EQ(o.stack, (std::vector<int>{1, 9}));
        EXPECT_EQ(handled, 3);  // after each push, and after the call
    }
}

// With the record set throughout, the handler runs after every instruction of a loop
// fused into one run, as often in both engines.
TEST(DecodedEngine, InterruptHandlerRunsAfterEveryInstructionOfAFusedLoop) {
    static volatile sig_atomic_t flag;
    static int handled;
    std::vector<int> counts;
    for (bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "decoded");
        Outcome o = run_in(
            plain,
            [](fake::TestMachine& t) {
                flag = 1;
                handled = 0;
                t.m.interrupt = &flag;
                t.m.on_interrupt = [](Machine&) { ++handled; };
                t.code(kWord, "getra 2 swap geta 1 add puta 1 exit");
                t.code(kCode, "push 0 push 6 push 0 do out top: call 0x6000 loop top out: exit");
            },
            {run_at(kCode)});
        EXPECT_EQ(o.rcs[0], 0);
        EXPECT_EQ(o.stack, (std::vector<int>{15}));
        counts.push_back(handled);
    }
    EXPECT_EQ(counts[0], counts[1]);
}

// The record set by an instruction run out of line (here the hook before sleep blocks, as a
// signal's path or a transfer's end would) is seen after it, and after every instruction
// from there on, as often in both engines; a fused run longer than a run is laid out in one
// row goes on with the tests of each handler and agrees too.
TEST(DecodedEngine, InterruptRecordSetOutOfLineIsSeenAfterEveryInstruction) {
    static volatile sig_atomic_t flag;
    static int handled;
    auto setup = [](fake::TestMachine& t) {
        flag = 0;
        handled = 0;
        t.m.interrupt = &flag;
        t.m.on_block = [](Machine&) { flag = 1; };
        t.m.on_interrupt = [](Machine&) {
            if (++handled == 6) flag = 0;
        };
        t.code(kCode, "lda 1 sleep push 1 push 2 popa popb push 3 push 4 exit");
    };
    std::vector<int> counts;
    for (bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain" : "decoded");
        Outcome o = run_in(plain, setup, {run_at(kCode)});
        EXPECT_EQ(o.rcs[0], 0);
        EXPECT_EQ(o.stack, (std::vector<int>{3, 4}));
        counts.push_back(handled);
    }
    EXPECT_EQ(counts[0], 6);  // in sleep, after it, after push, push, popa and popb
    EXPECT_EQ(counts[1], 6);

    std::string body = "push 3 push 0 do out top:";
    for (int i = 0; i < 150; ++i) body += i % 3 ? " swap" : " pusha popa";
    body += " getra 2 pusha loop top out: exit";
    Outcome o =
        both([&](fake::TestMachine& t) { t.code(kCode, body); }, {run_at(kCode), run_at(kCode)});
    EXPECT_EQ(o.stack, (std::vector<int>{0, 1, 2, 0, 1, 2}));
}

TEST(DecodedEngine, RewrittenBodiesAreDroppedAndDecodedAgain) {
    fake::TestMachine t;
    use_engine(t.m, EngineKind::decoded);
    DecodedCache& cache = static_cast<DecodedEngine&>(*t.m.engine).cache;
    t.code(kWord, "push 1 exit");
    t.code(kCode, "call 0x6000 exit");
    ASSERT_EQ(engine(t.m, kCode), 0);
    DecodedBody* first = cache.by_start.at(kCode);
    t.m.ds.set_cell(0x7000, 5);  // not code: the body stays
    ASSERT_EQ(engine(t.m, kCode), 0);
    EXPECT_EQ(cache.by_start.at(kCode), first);
    t.m.ds.set_byte(kWord + 1, 2);  // the word decoded in line with it
    ASSERT_EQ(engine(t.m, kCode), 0);
    EXPECT_NE(cache.by_start.at(kCode), first);
    EXPECT_EQ(t.stack(), (std::vector<int>{1, 1, 2}));
}

TEST(DecodedEngine, TheNoteHearsOfWritesIntoWatchedBytesOnly) {
    DataSpace ds;
    CodeNote note(ds);
    note.watch(0x5000, 3);  // 5000 to 5002
    ds.set_cell(0x4FFD, 1);
    ds.set_byte(0x5003, 1);
    ds.set_system_cell(0x3000, 1);
    EXPECT_FALSE(note.code_written());
    ds.set_cell(0x4FFF, 1);  // its high byte is at 5000
    ASSERT_TRUE(note.code_written());
    EXPECT_EQ(note.written_low(), 0x5000);
    ds.store_string(0x5002, "ab");
    EXPECT_EQ(note.written_low(), 0x5000);
    EXPECT_EQ(note.written_high(), 0x5002);
    note.take_written();
    ds.fill(0x4F00, 0, 0x100);
    EXPECT_FALSE(note.code_written());
    DataSpace other;
    ds = other;  // every byte may have changed
    EXPECT_TRUE(note.code_written());
    note.take_written();
    note.unwatch_all();
    ds.set_byte(0x5000, 7);
    EXPECT_FALSE(note.code_written());
    // A cell at the end of the space wraps: its high byte is at 0.
    note.watch(0x0000, 1);
    ds.set_cell(0xFFFF, 0x1234);
    ASSERT_TRUE(note.code_written());
    EXPECT_EQ(note.written_low(), 0x0000);
    EXPECT_EQ(note.written_high(), 0x0000);
}

}  // namespace
}  // namespace wexla::vm
