// Tests of the shipped wexla.def read after kernel.def: it defines its words silently and they
// do what their stack-effect comments say.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "dict/interpreter.h"
#include "dict/text_file.h"
#include "platform/fake/fake_driver.h"
#include "testing/test_machine.h"
#include "vm/stack.h"

namespace wexla::dict {
namespace {

struct WexlaDef : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;

    void SetUp() override {
        for (const char* name : {"kernel.def", "wexla.def"}) {
            SCOPED_TRACE(name);
            TextFile file(m.files, std::string(WEXLA_SOURCE_DIR) + "/kernel/" + name);
            ASSERT_TRUE(file.is_open());
            m.ctx.file = &file;
            int rc = interpret(m);
            m.ctx.file = nullptr;
            ASSERT_EQ(rc, 0);
        }
        // No "isn't unique" warning and no output: scripts see nothing of the def-files.
        ASSERT_EQ(t.err.text, "");
        ASSERT_EQ(t.out.text, "");
        ASSERT_EQ(vm::data_depth(m), 0);
        ASSERT_EQ(vm::return_depth(m), 0);
    }
    void run(const char* line) {
        vm::clear_stacks(m);
        t.out.text.clear();
        t.err.text.clear();
        EXPECT_EQ(interpret_string(m, line), 0);
        EXPECT_EQ(t.err.text, "");
    }
};

TEST_F(WexlaDef, StackComparisonAndNumberWords) {
    struct Case {
        const char* line;
        std::vector<int> stack;
    } cases[] = {
        {"5 ?dup 0 ?dup", {5, 5, 0}},
        {"1 2 3 4 2swap", {3, 4, 1, 2}},
        {"1 2 3 4 2over", {1, 2, 3, 4, 1, 2}},
        {"-1 0< 0 0< 1 0> 0 0> 0 0<> -3 0<>", {1, 0, 1, 0, 0, 1}},
        {"3 3 <= 4 3 <= 3 3 >= 2 3 >=", {1, 0, 1, 0}},
        // Unsigned: -1 is 65535, the largest; -32768 is 32768, above every positive cell.
        {"1 -1 u< -1 1 u< 2 5 u< 5 2 u< -32768 32767 u> -2 -1 u<", {1, 0, 1, 0, 1, 1}},
        {"5 1 10 within 1 1 10 within 10 1 10 within 0 1 10 within -5 -10 10 within",
         {1, 1, 0, 0, 1}},
        {"true false bl 3 cells 100 cell+", {1, 0, 32, 6, 102}},
        {"hex ff 10 decimal 10", {255, 16, 10}},
        {"\" abc\" \" abc\" str= \" abc\" \" abd\" str=", {1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        run(c.line);
        EXPECT_EQ(t.stack(), c.stack);
    }
}

TEST_F(WexlaDef, MemoryWords) {
    run("console off console @ console on console @");
    EXPECT_EQ(t.stack(), (std::vector<int>{0, 1}));

    // buffer: n bytes, all 0, even where the arena held something before.
    Addr here = m.ctx.here;
    for (int i = 0; i < 40; ++i) m.ds.set_byte(static_cast<Addr>(here + i), 'x');
    run("16 buffer buf buf here");
    ASSERT_EQ(t.stack().size(), 2u);
    Addr buf = static_cast<Addr>(t.stack()[0]);
    EXPECT_EQ(t.stack()[1], buf + 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.ds.byte(static_cast<Addr>(buf + i)), 0) << i;

    run("buf 10 65 fill buf 2 erase buf 2 + type");
    EXPECT_EQ(t.out.text, "AAAAAAAA");
    run("buf 0 66 fill buf c@");  // a count of 0 stores nothing
    EXPECT_EQ(t.stack(), (std::vector<int>{0}));

    // pattern: the word's cell holds the address, as a case of a wait construct needs.
    run("\" login:\" pattern p p @ type");
    EXPECT_EQ(t.out.text, "login:");
}

TEST_F(WexlaDef, OutputWords) {
    struct Case {
        const char* line;
        const char* out;
    } cases[] = {
        {"3 spaces 0 spaces -2 spaces", "   "},
        {"42 5 .r -7 4 .r 123 2 .r", "   42  -7123"},
        {"-1 6 u.r", " 65535"},
        {".s", "<0> "},
        {"1 -2 3 .s", "<3> 1 -2 3 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        run(c.line);
        EXPECT_EQ(t.out.text, c.out);
    }
    run("1 2 .s");  // the stack is shown, not taken
    EXPECT_EQ(t.stack(), (std::vector<int>{1, 2}));

    // words: newest first, every name once, the mark below kernel.def left out.
    run(": newest ; words");
    const std::string& out = t.out.text;
    EXPECT_EQ(out.rfind("newest deinit init keys-hint help ", 0), 0u) << out;
    EXPECT_NE(out.find(" rx sx rb sb rz sz zauto "), std::string::npos) << out;
    EXPECT_NE(out.find(" dup "), std::string::npos);
    EXPECT_NE(out.find(" prompt "), std::string::npos);
    EXPECT_EQ(out.find("BOTTOM"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 6), "code \n");
}

TEST_F(WexlaDef, WaitforWaitsForTheTextTheSecondsOrAKey) {
    struct Case {
        const char* line;
        const char* received;  // at 2.5 s
        const char* keys;      // at 1.5 s
        int flag;
        int64_t ms;  // when waitfor came back: at ms, or within the second after it
    } cases[] = {
        {"\" login:\" 5 waitfor", "Welcome\r\nxlogin: ", "", 1, 2500},
        {"\" login:\" 2 waitfor", "login: ", "", 0, 2000},
        {"\" login:\" 0 waitfor", "login: ", "", 1, 2500},  // 0: no time-out
        {"\" login:\" 5 waitfor", "login: ", "k", 0, 1500},
    };
    // The fake waiter moves the clock on to the next deadline of the construct, its one-second
    // time-out, rather than to the moment a byte or key comes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        fake::FakeDriver driver(&t.clock);
        m.driver = &driver;
        int64_t start = t.clock.monotonic_ms();
        driver.feed_at(start + 2500, c.received);
        if (*c.keys) t.console.type_after(1500, c.keys);
        run(c.line);
        EXPECT_EQ(t.stack(), (std::vector<int>{c.flag}));
        int64_t took = t.clock.monotonic_ms() - start;
        EXPECT_GE(took, c.ms);
        EXPECT_LT(took, c.ms + 1000);
        EXPECT_EQ(vm::return_depth(m), 0);  // the construct was left, not abandoned
        // What arrived before the text was shown; the rest waits for the next reader.
        if (c.flag) {
            EXPECT_EQ(t.out.text, std::string(c.received).substr(0, t.out.text.size()));
        }
        m.driver = nullptr;
    }
}

TEST_F(WexlaDef, HelpFitsOneScreenAndNamesTheKeysAndWords) {
    run("help");
    const std::string& help = t.out.text;
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < help.size(); at = end + 1) {
        end = help.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "the last line has no end";
        lines.push_back(help.substr(at, end - at));
    }
    EXPECT_LE(lines.size(), 23u);  // a 24-line screen with the prompt after it
    for (const std::string& l : lines) EXPECT_LE(l.size(), 80u) << l;
    for (const char* text :
         {"Ctrl+]  ", "Ctrl+] Enter", "Ctrl+] Ctrl+C", "Ctrl+] bye", "Ctrl+\\ ", "ports", "setport",
          "log", "record", "send-files", "receive-files", "bye"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
    // The key shown is the one comkey holds.
    run("1 comkey ! help");
    EXPECT_NE(t.out.text.find("  Ctrl+A Enter"), std::string::npos) << t.out.text;
    EXPECT_EQ(t.out.text.find("Ctrl+]"), std::string::npos);
}

TEST_F(WexlaDef, InitNamesTheKeysOnStandardErrorOnlyOnATerminal) {
    // The keys and the messages both on a terminal: one line, on standard error alone.
    struct Case {
        bool keys, messages;
        std::string said;
    } cases[] = {
        {true, true,
         "wexla: Ctrl+] opens the command line (help there lists the keys, bye leaves), Ctrl+\\ "
         "aborts\n"},
        {true, false, ""},
        {false, true, ""},
        {false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.keys << c.messages);
        t.console.terminal = c.keys;
        t.err.terminal = c.messages;
        t.out.text.clear();
        t.err.text.clear();
        EXPECT_EQ(run_word(m, "init"), 0);
        EXPECT_EQ(t.err.text, c.said);
        EXPECT_EQ(t.out.text, "");
        EXPECT_EQ(vm::data_depth(m), 0);
    }
}

TEST_F(WexlaDef, TransferWordsAskForNamesAndSayHowTheProgramEnded) {
    // With no names typed nothing runs; a result is written as picocom writes it.
    t.console.type("\r");
    run("send-files");
    EXPECT_EQ(t.out.text, "*** files to send: \n*** nothing sent\n");
    run("0 .exit-status -3 .exit-status");
    EXPECT_EQ(t.out.text, "*** exit status 0\n*** exit status -3\n");
}

}  // namespace
}  // namespace wexla::dict
