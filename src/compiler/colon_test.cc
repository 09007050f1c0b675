// Tests of the colon compiler: listings of compiled definitions, string literals, the wait
// construct, brackets, failures and the removal of a failed entry, and compiled words running.
#include "compiler/colon.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "compiler/wait_record.h"
#include "dict/dictionary.h"
#include "dict/interpreter.h"
#include "testing/file_input.h"
#include "testing/test_machine.h"
#include "vm/disasm.h"
#include "vm/engine.h"
#include "vm/opcodes.h"
#include "vm/stack.h"

namespace wexla::compiler {
namespace {

using dict::dict_find;
using dict::entry_param;

std::string hex4(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

struct Colon : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;

    Colon() {
        t.define(":", {60});                 // the word whose body runs compile
        t.define("]", {64});                 // the closing bracket
        m.ds.set_cell(layout::kVarUniq, 0);  // most tests redefine w
    }
    /// A data word whose cell points at a string stored behind it.
    Addr define_pattern(const char* name, const char* text) {
        Addr e = dict::dict_create(m, dict::kDataWord, name);
        Addr cell = m.ctx.here;
        m.ds.set_cell(cell, cell + 2);
        m.ctx.here = static_cast<Addr>(cell + 2 + m.ds.store_string(cell + 2, text) + 1);
        return e;
    }
    int run(const char* s) { return dict::interpret_string(m, s); }
    int run_file(const std::string& text) {
        return fake::interpret_file(m, "colon_input.txt", text);
    }
    Addr body(const char* name) {
        Addr e = dict_find(m, name);
        EXPECT_NE(e, 0) << name;
        return entry_param(m, e);
    }
    /// The expected text with every {n} replaced by the address base + n.
    static std::string rel(const std::string& s, Addr base) {
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            size_t close = s.find('}', i);
            if (s[i] == '{' && close != std::string::npos) {
                out += hex4(base + std::stoi(s.substr(i + 1, close - i - 1)));
                i = close;
            } else {
                out += s[i];
            }
        }
        return out;
    }
    /// The listing of the newest word's body from offset from up to to (default: here).
    std::string listing(const char* name, int from = 0, int to = -1) {
        Addr b = body(name);
        Addr end = to < 0 ? m.ctx.here : static_cast<Addr>(b + to);
        return vm::disassemble(m.ds, static_cast<Addr>(b + from), end);
    }
    std::vector<int> bytes(Addr a, int n) {
        std::vector<int> v;
        for (int i = 0; i < n; ++i) v.push_back(m.ds.byte(static_cast<Addr>(a + i)));
        return v;
    }
    int call(const char* name) { return vm::engine(m, body(name)); }
};

TEST_F(Colon, ListingsOfControlWordsAndOrdinaryTokens) {
    t.define("imm", {}, dict::kImmediateBit);
    t.define("7", {});   // a word named like a number
    t.define("if", {});  // cannot be called: the control word wins
    Addr imm = body("imm"), seven = body("7");
    struct Case {
        const char* src;
        std::string listing;
    } cases[] = {
        {": w ;", "{0}: exit\n"},
        {": w 1 -2 65535 ;", "{0}: push 1\n{3}: push -2\n{6}: push -1\n{9}: exit\n"},
        {": w base code (*BOTTOM*) ;", "{0}: push 16648\n{3}: call 4094\n{6}: exit\n"},
        {": w imm 7 ;", "{0}: call " + hex4(imm) + "\n{3}: call " + hex4(seven) + "\n{6}: exit\n"},
        {": w if 1 then ;", "{0}: branch {6}\n{3}: push 1\n{6}: exit\n"},
        {": w if 1 else 2 then ;",
         "{0}: branch {9}\n{3}: push 1\n{6}: jump {12}\n{9}: push 2\n{12}: exit\n"},
        {": w begin 1 end ;", "{0}: push 1\n{3}: branch {0}\n{6}: exit\n"},
        {": w begin 1 while 2 repeat ;",
         "{0}: push 1\n{3}: branch {12}\n{6}: push 2\n{9}: jump {0}\n{12}: exit\n"},
        {": w do 1 loop ;", "{0}: do {9}\n{3}: push 1\n{6}: loop {3}\n{9}: exit\n"},
        {": w do +loop ;", "{0}: do {6}\n{3}: ploop {3}\n{6}: exit\n"},
        {": w begin do if leave then loop end ;",
         "{0}: do {10}\n{3}: branch {7}\n{6}: leave\n{7}: loop {3}\n{10}: branch {0}\n"
         "{13}: exit\n"},
        {": w leave exit ;", "{0}: leave\n{1}: exit\n{2}: exit\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        t.err.text.clear();
        ASSERT_EQ(run(c.src), 0) << t.err.text;
        EXPECT_EQ(listing("w"), rel(c.listing, body("w")));
        EXPECT_EQ(t.err.text, "");
        EXPECT_EQ(m.compile_mode, 0);
        EXPECT_EQ(vm::return_depth(m), 0);
    }
}

TEST_F(Colon, NumbersFollowBaseAndTheNewWordIsLastAtOnce) {
    m.ds.set_cell(layout::kVarBase, 16);
    ASSERT_EQ(run(": w ff 0x1F w ;"), 0);
    Addr w = dict_find(m, "w");
    EXPECT_EQ(m.ctx.last, w);
    EXPECT_EQ(listing("w"),
              rel("{0}: push 255\n{3}: push 31\n{6}: call {0}\n{9}: exit\n", body("w")));
    EXPECT_EQ(m.ctx.here, body("w") + 10);
}

TEST_F(Colon, StringLiteralsByteLayout) {
    ASSERT_EQ(run(": w \" ab\" ;"), 0);
    Addr p = body("w");
    EXPECT_EQ(bytes(p, 10), (std::vector<int>{16, (p + 6) & 0xFF, (p + 6) >> 8, 2, (p + 9) & 0xFF,
                                              (p + 9) >> 8, 'a', 'b', 0, 49}));
    ASSERT_EQ(run(": w .\" x\\ty\" ;"), 0);  // escapes are decoded: n = 3
    p = body("w");
    EXPECT_EQ(bytes(p, 13),
              (std::vector<int>{16, (p + 7) & 0xFF, (p + 7) >> 8, 94, 2, (p + 11) & 0xFF,
                                (p + 11) >> 8, 'x', 9, 'y', 0, 49, 0}));
    struct Case {
        const char* src;
        int value;
    } chars[] = {{": w c\" \\xE0\" ;", -32}, {": w c\" A\" ;", 65}, {": w c\" \" ;", 0}};
    for (auto c : chars) {
        SCOPED_TRACE(c.src);
        ASSERT_EQ(run(c.src), 0);
        EXPECT_EQ(listing("w"),
                  rel("{0}: push " + std::to_string(c.value) + "\n{3}: exit\n", body("w")));
    }
    // The text begins right after the one separator: two blanks keep one.
    ASSERT_EQ(run(": w \"  b\" ;"), 0);
    EXPECT_EQ(m.ds.c_string(body("w") + 6), " b");
}

TEST_F(Colon, ADecodedNulEndsTheText) {
    // The text is what the decoding gives up to its NUL; whatever follows it is dropped.
    ASSERT_EQ(run(": w \" a\\0b\" ;"), 0);
    Addr p = body("w");
    EXPECT_EQ(bytes(p, 9), (std::vector<int>{16, (p + 6) & 0xFF, (p + 6) >> 8, 2, (p + 8) & 0xFF,
                                             (p + 8) >> 8, 'a', 0, 49}));
    EXPECT_EQ(m.ctx.here, p + 9);
    ASSERT_EQ(run(": w .\" a\\x0 bc\" ;"), 0);
    p = body("w");
    EXPECT_EQ(bytes(p, 11), (std::vector<int>{16, (p + 7) & 0xFF, (p + 7) >> 8, 94, 2,
                                              (p + 9) & 0xFF, (p + 9) >> 8, 'a', 0, 49, 0}));
    ASSERT_EQ(run(": w c\" \\0A\" ;"), 0);  // the text is empty: 0, not the A behind the NUL
    EXPECT_EQ(listing("w"), rel("{0}: push 0\n{3}: exit\n", body("w")));
    // case: the jump over the pattern lands right after "a" and its NUL.
    ASSERT_EQ(run(": w switch case \" a\\0b\" 1 leave wait ;"), 0) << t.err.text;
    p = body("w");
    EXPECT_EQ(listing("w", 5, 11), rel("{5}: jump {19}\n{8}: jump {15}\n", p));
    EXPECT_EQ(bytes(p + 11, 4), (std::vector<int>{(p + 13) & 0xFF, (p + 13) >> 8, 'a', 0}));
    EXPECT_EQ(listing("w", 15, 19), rel("{15}: push 1\n{18}: leave\n", p));
}

TEST_F(Colon, CompiledWordsRun) {
    t.define("dup", {8, 1, 0, 19});          // geta 1, pusha
    t.define("1-", {21, 18, 1, 0, 38, 19});  // popa, ldb 1, sub, pusha
    ASSERT_EQ(run(": choose if 1 else 2 then ;"), 0);
    ASSERT_EQ(run(": count 3 begin 1- dup while repeat ;"), 0);
    ASSERT_EQ(run(": sevens 4 0 do 7 loop ;"), 0);
    ASSERT_EQ(run(": early 10 0 do 1 leave 5 loop 2 ;"), 0);
    ASSERT_EQ(run(": text \" hello\" ;"), 0);
    struct Case {
        const char* src;
        std::vector<int> stack;
    } cases[] = {{"0 choose", {2}},
                 {"5 choose", {1}},
                 {"count", {0}},
                 {"sevens", {7, 7, 7, 7}},
                 {"early", {1, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        vm::clear_stacks(m);
        EXPECT_EQ(run(c.src), 0) << t.err.text;
        EXPECT_EQ(t.stack(), c.stack);
        EXPECT_EQ(vm::return_depth(m), 0);
    }
    vm::clear_stacks(m);
    ASSERT_EQ(call("text"), 0);
    ASSERT_EQ(vm::data_depth(m), 1);
    EXPECT_EQ(vm::data_peek(m, 1), body("text") + 6);
    EXPECT_EQ(m.ds.c_string(static_cast<Addr>(vm::data_pop(m))), "hello");
}

TEST_F(Colon, WaitConstructLayout) {
    Addr v = define_pattern("v", "bye");
    m.ds.fill(m.ctx.here, 0xAA, 200);  // what the arena held before: slots keep it
    ASSERT_EQ(run(": w switch case \" ab\" 1 timeout 5 2 kbhit 3 timeout 9 case v 4 leave wait ;"),
              0)
        << t.err.text;
    Addr p = body("w");
    // switch at 0, literal case at 5 (its text at 13), timeout at 19, kbhit at 25, the second
    // timeout at 31, case v at 34, wait at 41, the table (two cases) at 44, end-wait at 61.
    EXPECT_EQ(listing("w", 0, 11),
              rel("{0}: switch {61} {42}\n{5}: jump {41}\n{8}: jump {16}\n", p));
    EXPECT_EQ(bytes(p + 11, 5), (std::vector<int>{(p + 13) & 0xFF, (p + 13) >> 8, 'a', 'b', 0}));
    EXPECT_EQ(listing("w", 16),
              rel("{16}: push 1\n{19}: jump {41}\n{22}: push 2\n{25}: jump {41}\n{28}: push 3\n"
                  "{31}: jump {41}\n{34}: jump {41}\n{37}: push 4\n{40}: leave\n"
                  "{41}: wait cell AAAA\n"
                  "      timeout 5 to {22}, key to {28}, cases 2\n"
                  "      case 0 to {37}, pattern " +
                      hex4(entry_param(m, v)) +
                      " \"bye\"\n"
                      "      case 1 to {8}, pattern {11} \"ab\"\n"
                      "{61}: end-wait {42}\n{64}: exit\n",
                  p));
    EXPECT_EQ(m.ctx.here, p + 65);
    EXPECT_EQ(bytes(p + 42, 2), (std::vector<int>{0xAA, 0xAA}));  // the wait cell is left alone
    EXPECT_EQ(vm::return_depth(m), 0);
}

TEST_F(Colon, WaitConstructWithHangupEndsInWaitHangupWithItsTarget) {
    t.define("hangup", {120}, dict::kImmediateBit);  // as kernel.def names it
    m.ds.fill(m.ctx.here, 0xAA, 200);
    ASSERT_EQ(run(": w switch case \" ab\" 1 hangup 2 leave timeout 5 3 hangup 9 wait ;"), 0)
        << t.err.text;
    Addr p = body("w");
    // switch at 0, the case at 5 (its text at 13), the first hangup at 19, timeout at 26, the
    // second hangup at 32, wait-hangup at 38, its table at 41, the hangup target at 54 (the
    // first hangup's body), end-wait at 56.
    EXPECT_EQ(listing("w", 0, 11),
              rel("{0}: switch {56} {39}\n{5}: jump {38}\n{8}: jump {16}\n", p));
    EXPECT_EQ(listing("w", 16),
              rel("{16}: push 1\n{19}: jump {38}\n{22}: push 2\n{25}: leave\n{26}: jump {38}\n"
                  "{29}: push 3\n{32}: jump {38}\n{35}: push 9\n"
                  "{38}: wait-hangup cell AAAA\n"
                  "      timeout 5 to {29}, key to 0000, cases 1\n"
                  "      case 0 to {8}, pattern {11} \"ab\"\n"
                  "      hangup to {22}\n"
                  "{56}: end-wait {39}\n{59}: exit\n",
                  p));
    EXPECT_EQ(m.ctx.here, p + 60);
    EXPECT_EQ(vm::return_depth(m), 0);

    // A hangup of the script's own, with another body, is an ordinary word again.
    t.define("hangup", {49});
    ASSERT_EQ(run(": w switch hangup leave wait ;"), 0) << t.err.text;
    EXPECT_EQ(listing("w", 5, 8), rel("{5}: call " + hex4(body("hangup")) + "\n", body("w")));
    EXPECT_EQ(m.ds.byte(body("w") + 9), static_cast<int>(vm::Op::wait));
}

TEST_F(Colon, WaitConstructEdges) {
    define_pattern("v", "x");
    ASSERT_EQ(run(": w switch wait ;"), 0);
    EXPECT_EQ(listing("w"), rel("{0}: switch {17} {6}\n{5}: wait cell 0000\n"
                                "      timeout 0 to 0000, key to 0000, cases 0\n"
                                "{17}: end-wait {6}\n{20}: exit\n",
                                body("w")));
    struct Case {
        const char* src;
        int base;
        int seconds;
    } timeouts[] = {
        {": w switch timeout 10 wait ;", 16, 16},      {": w switch timeout 12abc wait ;", 10, 12},
        {": w switch timeout xyz wait ;", 10, 0},      {": w switch timeout -5 wait ;", 10, -5},
        {": w switch timeout 70000 wait ;", 10, 4464},
    };
    for (auto c : timeouts) {
        SCOPED_TRACE(c.src);
        m.ds.set_cell(layout::kVarBase, c.base);
        ASSERT_EQ(run(c.src), 0) << t.err.text;
        Addr rec = body("w") + 9;  // switch 5 bytes, jump 3, wait 1
        uint32_t out = 0;
        for (int i = 3; i >= 0; --i) out = out << 8 | m.ds.byte(rec + vm::kWaitTimeout + i);
        EXPECT_EQ(static_cast<int32_t>(out), c.seconds);
    }
    m.ds.set_cell(layout::kVarBase, 10);
    std::string twenty = ": w switch";
    for (int k = 0; k < 20; ++k) twenty += " case v";
    ASSERT_EQ(run((twenty + " wait ;").c_str()), 0);
    EXPECT_EQ(m.ds.byte(body("w") + 5 + 60 + 1 + vm::kWaitCaseCount), 20);
    Addr here = m.ctx.here, last = m.ctx.last;
    t.err.text.clear();
    EXPECT_EQ(run((twenty + " case v wait ;").c_str()), -1);
    EXPECT_EQ(t.err.text, "wait: too many cases\n");
    EXPECT_EQ(m.ctx.here, here);
    EXPECT_EQ(m.ctx.last, last);
}

// Each failure: its message, compile mode 0, the dictionary as before, no fault pending.
TEST_F(Colon, WaitConstructWithRegexCasesEndsInWaitReWithTheirBits) {
    t.define("case-re", {144}, dict::kImmediateBit);  // as kernel.def names it
    t.define("pat", {});
    m.ds.fill(m.ctx.here, 0xAA, 200);
    // The regex text is kept as written, backslashes and all; case numbers run from the last.
    ASSERT_EQ(run(": w switch case-re \" a\\d\" 1 case \" ab\" 2 case-re pat 3 wait ;"), 0)
        << t.err.text;
    Addr p = body("w");
    std::string l = listing("w", 0);
    EXPECT_NE(l.find("wait-re cell AAAA"), std::string::npos) << l;
    EXPECT_NE(l.find("pattern " + hex4(p + 11) + " \"a\\\\d\""), std::string::npos) << l;
    EXPECT_NE(l.find("hangup to 0000\n      regex cases 0 2\n"), std::string::npos) << l;
    EXPECT_EQ(vm::return_depth(m), 0);

    // A bad literal pattern fails the definition with PCRE2's word on it.
    t.err.text.clear();
    EXPECT_EQ(run(": v switch case-re \" a(b\" leave wait ;"), -1);
    EXPECT_EQ(t.err.text, "wait: bad pattern \"a(b\": missing closing parenthesis at 3\n");
    EXPECT_EQ(dict::dict_find(m, "v"), 0);
    vm::clear_stacks(m);

    // Without a regex case, the construct is laid down as before.
    ASSERT_EQ(run(": u switch case \" ab\" leave wait ;"), 0) << t.err.text;
    EXPECT_EQ(m.ds.byte(body("u") + 17), static_cast<int>(vm::Op::wait));
}

TEST_F(Colon, FailuresRemoveTheEntry) {
    t.define("deff", {}, dict::kDefinitionBit);
    t.define("cmd", {}, dict::kCommandBit);
    t.define("nested", {60});  // runs compile without a class bit
    t.define("stop-it", {67});
    struct Case {
        const char* src;
        const char* err;
        int rstack;
    } cases[] = {
        {": ", "compile: noname\n", 0},
        {": w 1", "compile: unexpected EOF\n", 0},
        {": w \" ab", "compile: unexpected EOF\n", 0},
        {": w .\" ab", "compile: unexpected EOF\n", 0},
        {": w ( never closed", "compile: unexpected EOF\n", 0},
        {": w switch case", "unexpected EOF\n", 0},
        {": w switch case \" abc", "compile: unexpected EOF\n", 0},
        {": w switch timeout", "unexpected EOF\n", 0},
        {": w nosuch ;", "nosuch ?\n", 0},
        {": w switch case nosuch wait ;", "nosuch ?\n", 0},
        {": w deff ;", "deff is definition word\n", 0},
        {": w cmd ;", "cmd is command word\n", 0},
        {": w then ;", "compile: return-stack underflow\n", 0},
        {": w 1 end ;", "compile: return-stack underflow\n", 0},
        {": w if ;", "compile: return-stack overflow\n", 100},
        {": w wait ;", "mk_waittbl: internal error\n", 0},
        {": w if wait ;", "mk_waittbl: internal error\n", 0},
        {": w switch then ;", "compile: then: control structure mismatch\n", 0},
        {": w switch loop ;", "compile: loop: control structure mismatch\n", 0},
        {": w then ;", "compile: then: control structure mismatch\n", 1},  // a running loop's cell
        {": w [ nosuch ] ;", "nosuch ?\n", 0},
        {": w [ nested x ; ] ;", "compile: unexpeced mode\n", 0},
        {": w [ deff ] ;", "deff is definition word\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        vm::clear_stacks(m);
        for (int i = 0; i < c.rstack; ++i) vm::return_push(m, 10);
        t.err.text.clear();
        Addr here = m.ctx.here, last = m.ctx.last;
        EXPECT_EQ(run(c.src), -1);
        EXPECT_EQ(t.err.text, c.err);
        EXPECT_EQ(m.compile_mode, 0);
        EXPECT_EQ(m.ctx.here, here);
        EXPECT_EQ(m.ctx.last, last);
        EXPECT_EQ(vm::vm_error(m), 0);
        EXPECT_EQ(dict_find(m, "w"), 0);
    }
}

TEST_F(Colon, ThenPatchesALoopBackAddressAsASlot) {
    // Control entries carry no kind: begin's address is taken for a slot, over the push.
    ASSERT_EQ(run(": w begin 1 then ;"), 0);
    Addr p = body("w");
    EXPECT_EQ(bytes(p, 4), (std::vector<int>{(p + 3) & 0xFF, (p + 3) >> 8, 0, 49}));
    // With nothing between, the patch lands on the write position, where exit then goes.
    ASSERT_EQ(run(": w begin then ;"), 0);
    EXPECT_EQ(listing("w"), rel("{0}: exit\n", body("w")));
    EXPECT_EQ(t.err.text, "");
}

TEST_F(Colon, StrayPatchesNeverWriteOutsideTheBody) {
    // A value of running code on the return stack, taken by then for a slot, would have
    // stored the write position at address 10.
    m.ds.set_cell(10, 0x1234);
    vm::return_push(m, 10);
    EXPECT_EQ(run(": w 1 2 then ;"), -1);
    EXPECT_EQ(m.ds.ucell(10), 0x1234);
}

TEST_F(Colon, CompileInWrongModeRemovesNothing) {
    m.compile_mode = 1;
    Addr here = m.ctx.here, last = m.ctx.last;
    m.ctx.cursor = "w ;";
    EXPECT_EQ(compile_definition(m), -1);
    EXPECT_EQ(t.err.text, "compile: unexpeced mode\n");
    EXPECT_EQ(m.compile_mode, 0);
    EXPECT_EQ(m.ctx.here, here);
    EXPECT_EQ(m.ctx.last, last);
}

TEST_F(Colon, Warnings) {
    // A redefinition warns while uniq? is set, and stands.
    m.ds.set_cell(layout::kVarUniq, 1);
    ASSERT_EQ(run(": code ;"), 0);
    EXPECT_EQ(t.err.text, "code isn't unique\n");
    m.ds.set_cell(layout::kVarUniq, 0);
    t.err.text.clear();
    ASSERT_EQ(run(": code ;"), 0);
    EXPECT_EQ(t.err.text, "");
    // An open if: the word stands with its slot unpatched and the slot's address stays.
    m.ds.fill(m.ctx.here, 0xAA, 32);
    ASSERT_EQ(run(": w if 1 ;"), 0);
    EXPECT_EQ(t.err.text, "uh? w\n");
    Addr p = body("w");
    EXPECT_EQ(listing("w"), rel("{0}: branch AAAA\n{3}: push 1\n{6}: exit\n", p));
    ASSERT_EQ(vm::return_depth(m), 1);
    EXPECT_EQ(vm::return_peek(m, 1), p + 1);
}

TEST_F(Colon, Brackets) {
    t.define("!", {21, 22, 34});  // ( value addr -- ): popa, popb, putm
    t.define("imm", {}, dict::kImmediateBit);
    t.define("stop-it", {67});
    ASSERT_EQ(run(": w [ 16 base ! ] ff [ 0a base ! 5 ] 10 ;"), 0) << t.err.text;
    EXPECT_EQ(listing("w"), rel("{0}: push 255\n{3}: push 10\n{6}: exit\n", body("w")));
    EXPECT_EQ(t.stack(), std::vector<int>{5});
    EXPECT_EQ(m.compile_mode, 0);
    // A positive code ends the bracket; the mode stays 2, in which immediate words are refused.
    ASSERT_EQ(run(": w [ stop-it ] 1 ;"), 0);
    EXPECT_EQ(listing("w"),
              rel("{0}: call " + hex4(body("]")) + "\n{3}: push 1\n{6}: exit\n", body("w")));
    t.err.text.clear();
    EXPECT_EQ(run(": w [ stop-it ] imm ;"), -1);
    EXPECT_EQ(t.err.text, "imm is immediate word\n");
    // The input ending inside a bracket ends the definition too.
    EXPECT_EQ(run(": w [ 1"), -1);
    EXPECT_EQ(m.compile_mode, 0);
}

TEST_F(Colon, Setmode1) {
    struct Case {
        int mode;
        int rc;
        int after;
        const char* err;
    } cases[] = {{2, 0, 1, ""}, {1, -1, 1, "unexpected ']'\n"}, {0, -1, 0, "unexpected ']'\n"}};
    for (auto c : cases) {
        SCOPED_TRACE(c.mode);
        t.err.text.clear();
        m.compile_mode = c.mode;
        EXPECT_EQ(setmode1(m), c.rc);
        EXPECT_EQ(m.compile_mode, c.after);
        EXPECT_EQ(t.err.text, c.err);
    }
    m.compile_mode = 0;
    t.err.text.clear();
    EXPECT_EQ(run("]"), -1);
    EXPECT_EQ(t.err.text, "unexpected ']'\n");
}

TEST_F(Colon, CommentsInFilesAndStrings) {
    ASSERT_EQ(run_file(": w ( a\ncomment ) 1 ;\n"), 0) << t.err.text;
    EXPECT_EQ(listing("w"), rel("{0}: push 1\n{3}: exit\n", body("w")));
    // In a string the cursor stops on ")", which is then read as a token.
    t.err.text.clear();
    EXPECT_EQ(run(": w ( x ) 1 ;"), -1);
    EXPECT_EQ(t.err.text, ") ?\n");
}

TEST_F(Colon, WriteStopsBelowTheArenaEnd) {
    // "w" has 7 bytes of entry; the body push 1 and exit need 4 more.
    struct Case {
        int entry;
        int rc;
    } cases[] = {
        {layout::kArenaEnd - 1 - 11, 0},   // here ends at 0xC089, the highest it may take
        {layout::kArenaEnd - 1 - 10, -1},  // the exit byte would bring here to the end
        {layout::kArenaEnd - 1 - 9, -1},   // push 1 would reach the end
        {layout::kArenaEnd - 1 - 6, -1},   // the entry itself does not fit
    };
    Addr base_here = m.ctx.here, base_last = m.ctx.last;
    for (auto c : cases) {
        SCOPED_TRACE(c.entry);
        m.ctx.here = static_cast<Addr>(c.entry);
        m.ctx.last = base_last;
        Addr p = static_cast<Addr>(c.entry + 7);
        if (p < layout::kArenaEnd) m.ds.fill(p, 0xAA, layout::kArenaEnd - p);
        t.err.text.clear();
        EXPECT_EQ(run(": w 1 ;"), c.rc);
        EXPECT_EQ(m.ds.byte(layout::kArenaEnd), 0);  // nothing past the arena
        if (c.rc == 0) {
            EXPECT_EQ(m.ctx.here, layout::kArenaEnd - 1);
            EXPECT_EQ(t.err.text, "");
            continue;
        }
        EXPECT_EQ(t.err.text, "wexla: dictionary overflow\n");
        EXPECT_EQ(m.ctx.here, c.entry);
        EXPECT_EQ(m.ctx.last, base_last);
        if (p + 3 == layout::kArenaEnd) {
            EXPECT_EQ(m.ds.byte(p), 0xAA);  // nothing of push 1 was stored
        }
    }
    m.ctx.here = base_here;
}

}  // namespace
}  // namespace wexla::compiler
