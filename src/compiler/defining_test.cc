// Tests of the assembler and the defining and in-line text words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "dict/interpreter.h"
#include "testing/file_input.h"
#include "testing/test_machine.h"
#include "vm/opcodes.h"
#include "vm/stack.h"

namespace wexla::vm {
namespace {

// Each test gets its own machine, but the runs inside one test share its dictionary, stacks,
// output text and number base, so a test that loops over cases must undo or clear what a case
// leaves behind. `code` and `base` are not defined here; the tests rely on the test machine
// already having them.
struct Defining : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;

    Defining() {
        // Words named after the instructions they run, as a kernel would give them.
        for (const char* name : {"builds", "entry", "forget", "comment", "argv", "char", "strdup",
                                 "prints", "inputs"}) {
            // The opcode is looked up by name, so a renumbered instruction set does not break the
            // fixture.
            t.define(name, {find_opcode(name)});
        }
    }
    int run(const char* text) { return dict::interpret_string(m, text); }
    // File input differs from string input where a comment closes: a file consumes the ")", while
    // a string leaves it as the next token.
    int run_file(const std::string& text) {
        return fake::interpret_file(m, "defining_input.txt", text);
    }
    /// The body bytes of the newest word up to here.
    std::vector<int> body_of(const char* name) {
        // The end is the current write position, so a word defined after this one would add its
        // entry and body to the result. An empty vector means the name was not found, since an
        // assembled word holds at least its exit byte.
        Addr e = dict::dict_find(m, name);
        std::vector<int> v;
        if (e == 0) return v;
        for (Addr a = dict::entry_param(m, e); a < m.ctx.here; ++a) v.push_back(m.ds.byte(a));
        return v;
    }
};

TEST_F(Defining, AssemblesMnemonicsAndOperandsByName) {
    // Operands are stored low byte first: 20480 is 0x5000 and gives 0, 0x50. Only end-code ends
    // the body, so an explicit exit gives a second 49. The assembler gives switch one operand, 3
    // bytes in all, whereas the colon compiler writes it with two addresses in 5.
    struct Case {
        int base;
        const char* text;
        std::vector<int> body;
    } cases[] = {
        {10, "code w end-code", {49}},
        {10, "code w push 10 lda -1 pusha end-code", {16, 10, 0, 17, 0xFF, 0xFF, 19, 49}},
        {16, "code w push 1F ldb -1 end-code", {16, 31, 0, 18, 0xFF, 0xFF, 49}},
        {10, "code w jump 20480 call 0 end-wait 7 end-code", {2, 0, 0x50, 1, 0, 0, 7, 7, 0, 49}},
        {10, "code w switch 5 wait rs-type end-code", {0, 5, 0, 51, 117, 49}},
        {10, "code w push 49 exit end-code", {16, 49, 0, 49, 49}},
        {10, "code w ports push 2 end-code", {122, 16, 2, 0, 49}},  // a later row, no operand
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Operands are read in the current base: under 16, 1F becomes 31.
        m.ds.set_cell(layout::kVarBase, c.base);
        // A new entry starts at the write position, so this is the address that last must hold
        // afterwards.
        Addr before = m.ctx.here;
        ASSERT_EQ(run(c.text), 0);
        EXPECT_EQ(body_of("w"), c.body);
        EXPECT_EQ(m.ctx.last, before);
        EXPECT_EQ(t.err.text, "");
        // Without this the next case would find w and print "w isn't unique", which the check for
        // empty messages would reject.
        run("forget w");
    }
}

TEST_F(Defining, AssembledWordRuns) {
    // The operands come off in reverse: popb takes the 2, popa the 1, and pusha leaves their sum.
    ASSERT_EQ(run("code three push 1 push 2 popb popa add pusha end-code"), 0);
    EXPECT_EQ(run("three three"), 0);
    EXPECT_EQ(t.stack(), (std::vector<int>{3, 3}));
}

TEST_F(Defining, AssemblerFailuresRemoveTheWord) {
    // An operand must be a number as a whole token, so a word's name and 12x both fail, and the
    // message names the mnemonic. A "(" in the operand's place is taken as the operand, not as a
    // comment.
    struct Case {
        const char* text;
        const char* err;
    } cases[] = {
        {"code", "assemble: noname\n"},
        {"code w", "assemble: unexpected EOF\n"},
        {"code w pusha", "assemble: unexpected EOF\n"},
        {"code w push", "assemble: unexpected EOF\n"},
        {"code w EXIT end-code", "assemble: EXIT: unknown code\n"},
        {"code w push base end-code", "assemble: push: missing operand\n"},
        {"code w jump ( x ) end-code", "assemble: jump: missing operand\n"},
        {"code w push 12x end-code", "assemble: push: missing operand\n"},
        {"code w ( never closed", "assemble: unexpected EOF\n"},
        // From a string the comment leaves its ")" in the input.
        {"code w ( note ) end-code", "assemble: ): unknown code\n"},
    };
    // Taken once for all cases, so an entry left behind by one failure shows up in that case's
    // checks.
    Addr here = m.ctx.here, last = m.ctx.last;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        t.err.text.clear();
        EXPECT_EQ(run(c.text), -1);
        EXPECT_EQ(t.err.text, c.err);
        EXPECT_EQ(m.ctx.here, here);
        EXPECT_EQ(m.ctx.last, last);
        EXPECT_EQ(dict::dict_find(m, "w"), 0);
    }
}

TEST_F(Defining, CommentInsideCodeFromAFile) {
    ASSERT_EQ(run_file("code w ( a\ncomment ) pusha\nend-code\n"), 0);
    EXPECT_EQ(body_of("w"), (std::vector<int>{19, 49}));
}

TEST_F(Defining, RedefinitionWarnsAndForgetUncoversTheOld) {
    ASSERT_EQ(run("code w push 1 end-code"), 0);
    ASSERT_EQ(run("code w push 2 end-code"), 0);
    EXPECT_EQ(t.err.text, "w isn't unique\n");
    // Tokens are looked up one at a time as they are reached: the first w pushes 2, forget removes
    // that word, and the last w finds the older one and pushes 1.
    run("w forget w w");
    EXPECT_EQ(t.stack(), (std::vector<int>{2, 1}));
}

TEST_F(Defining, WritesStopBelowTheArenaEnd) {
    // The entry of w takes 7 bytes, push 3 and exit 1, which makes 11. The write position must
    // stay below the arena's end, so 12 bytes of room are enough and 11 are not. With a second
    // push, 13 bytes would be needed, and that push is refused before it is stored.
    struct Case {
        int room;  // bytes from here to the arena's end
        const char* text;
        int rc;
        const char* err;
    } cases[] = {
        {12, "code w push 1 end-code", 0, ""},                               // here ends at 0xC089
        {11, "code w push 1 end-code", -1, "wexla: dictionary overflow\n"},  // the exit byte
        {12, "code w push 1 push 2 end-code", -1, "wexla: dictionary overflow\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        Addr here = static_cast<Addr>(layout::kArenaEnd - c.room);
        Addr last = m.ctx.last;
        m.ctx.here = here;
        t.err.text.clear();
        EXPECT_EQ(run(c.text), c.rc);
        EXPECT_EQ(t.err.text, c.err);
        if (c.rc == 0) {
            EXPECT_EQ(m.ctx.here, layout::kArenaEnd - 1);
            // A successful case is undone by hand; otherwise the next one would find w and add a
            // warning to its expected message.
            m.ctx.here = here;
            m.ctx.last = last;
        } else {
            EXPECT_EQ(m.ctx.here, here);
            EXPECT_EQ(m.ctx.last, last);
        }
    }
}

TEST_F(Defining, BuildsEntryForget) {
    Addr e = m.ctx.here;
    ASSERT_EQ(run("builds v"), 0);
    EXPECT_EQ(m.ctx.last, e);
    EXPECT_EQ(m.ctx.here, e + 7);  // nothing allotted
    EXPECT_EQ(dict::entry_flags(m, e), dict::kDataWord);
    // Running a data word pushes its body address, the same value that entry gives. The body of
    // base is the variable's own cell.
    run("v entry v entry base");
    EXPECT_EQ(t.stack(), (std::vector<int>{e + 7, e + 7, layout::kVarBase}));

    // The first case makes a second v, which the two forgets after the loop depend on. An unknown
    // name given to forget is only reported, so interpretation goes on; a missing name fails
    // without a message.
    struct Case {
        const char* text;
        int rc;
        const char* err;
    } cases[] = {
        {"builds v", 0, "v isn't unique\n"},
        {"builds", -1, "builds: noname\n"},
        {"entry", -1, "entry: noname\n"},
        {"entry nosuch", -1, "nosuch ?\n"},
        {"forget", -1, ""},
        {"forget nosuch 5", 0, "nosuch ?\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        t.err.text.clear();
        EXPECT_EQ(run(c.text), c.rc);
        EXPECT_EQ(t.err.text, c.err);
    }
    ASSERT_EQ(run("forget v"), 0);  // the newer v
    EXPECT_EQ(dict::dict_find(m, "v"), e);
    ASSERT_EQ(run("forget v"), 0);
    EXPECT_EQ(m.ctx.here, e);
    EXPECT_EQ(dict::dict_find(m, "v"), 0);
}

TEST_F(Defining, CommentAndArgv) {
    // With no token left, argv pushes 0 and still succeeds. Otherwise it pushes the address of a
    // fixed buffer, which the next argv overwrites.
    struct Case {
        const char* text;
        int rc;
        std::vector<int> stack;
        const char* err;
    } cases[] = {
        {"comment 1 2 ) 3", -1, {}, ") ?\n"},  // a string keeps the ")"
        {"comment never closed", -1, {}, ""},
        {"argv", 0, {0}, ""},
        {"argv   tok 7", 0, {layout::kArgvToken, 7}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        clear_stacks(m);
        t.err.text.clear();
        EXPECT_EQ(run(c.text), c.rc);
        EXPECT_EQ(t.stack(), c.stack);
        EXPECT_EQ(t.err.text, c.err);
    }
    // Holds only while the case with tok is the last to run argv.
    EXPECT_EQ(m.ds.c_string(layout::kArgvToken), "tok");
    EXPECT_EQ(run_file("comment a\n) b ) 4"), -1);  // a file consumes it: b is read next
    EXPECT_EQ(t.err.text, "b ?\n");
}

TEST_F(Defining, QuotedTexts) {
    // The value from char is the first decoded byte taken as signed, so 0x82, or 130, becomes
    // -126; an empty text gives its NUL, 0. Just one separator is skipped, so a second blank
    // belongs to the text. A decoded NUL cuts what prints writes.
    struct Case {
        const char* text;
        int rc;
        std::vector<int> stack;
        const char* out;
        const char* err;
    } cases[] = {
        {"char \"", 0, {0}, "", ""},
        {"char AB\"", 0, {65}, "", ""},
        {"char \\n\"", 0, {10}, "", ""},
        {"char \x82\xA0\"", 0, {-126}, "", ""},
        {"char  A\"", 0, {32}, "", ""},
        {"char abc", -1, {}, "", "char: unexpected EOF\n"},
        {"prints hello\\tworld\\n\" 1", 0, {1}, "hello\tworld\n", ""},
        {"prints  x\"", 0, {}, " x", ""},
        {"prints a\\0b\"", 0, {}, "a", ""},
        {"prints open", -1, {}, "", "prints: unexpected EOF\n"},
        {"strdup open", -1, {}, "", "strdup: unexpected EOF\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        clear_stacks(m);
        t.err.text.clear();
        t.out.text.clear();
        EXPECT_EQ(run(c.text), c.rc);
        EXPECT_EQ(t.stack(), c.stack);
        EXPECT_EQ(t.out.text, c.out);
        EXPECT_EQ(t.err.text, c.err);
    }
}

TEST_F(Defining, StrdupCopiesIntoTheDictionary) {
    struct Case {
        const char* text;
        const char* copy;
    } cases[] = {{"strdup a\\x42g\"", "aBg"}, {"strdup \"", ""}, {"strdup x\\0y\"", "x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        clear_stacks(m);
        Addr at = m.ctx.here;
        ASSERT_EQ(run(c.text), 0);
        EXPECT_EQ(t.stack(), std::vector<int>{at});
        EXPECT_EQ(m.ds.c_string(at), c.copy);
        // The space taken is the decoded length plus the NUL: 4 bytes for aBg, 1 for the empty
        // text and 2 for the text cut after x.
        EXPECT_EQ(m.ctx.here, at + std::string(c.copy).size() + 1);
    }
    // Four bytes are left and abcd needs five with its NUL. The space is claimed before the copy,
    // so a refusal leaves both the write position and the bytes untouched.
    Addr here = static_cast<Addr>(layout::kArenaEnd - 4);
    m.ctx.here = here;
    t.err.text.clear();
    EXPECT_EQ(run("strdup abcd\""), -1);
    EXPECT_EQ(t.err.text, "wexla: dictionary overflow\n");
    EXPECT_EQ(m.ctx.here, here);
    EXPECT_EQ(m.ds.byte(here), 0);  // nothing copied
}

TEST_F(Defining, TextsRunOverLinesInAFile) {
    // The blank after char is the separator, so the line end is itself the text and gives 10.
    ASSERT_EQ(run_file("prints one\ntwo\" char \n\"\n"), 0);
    EXPECT_EQ(t.out.text, "one\ntwo");
    EXPECT_EQ(t.stack(), std::vector<int>{10});
}

TEST_F(Defining, InputsReadsAKeyboardLine) {
    // The keys are queued before the word runs and reads them; the closing return ends the line
    // and is not stored.
    t.console.type("abc\r");
    ASSERT_EQ(run("inputs"), 0);
    EXPECT_EQ(t.stack(), std::vector<int>{layout::kInputsLine});
    EXPECT_EQ(m.ds.c_string(layout::kInputsLine), "abc");
}

}  // namespace
}  // namespace wexla::vm
