// Tests of the terminal step and the terminal loop: keys to the port, the command line, the
// stop keys, and the loop's end.
#include "boot/terminal_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "comm/display.h"
#include "comm/terminal.h"
#include "dict/interpreter.h"
#include "platform/fake/fake_driver.h"
#include "platform/fake/fake_process.h"
#include "testing/strict_blocking.h"
#include "testing/temp_path.h"
#include "testing/test_machine.h"

namespace wexla::boot {
namespace {

using namespace layout;

// The tests type this key without setting kVarComkey, so it must equal the value a new TestMachine
// starts with.
constexpr char kComkey = 29;  // Ctrl+]

struct Terminal : ::testing::Test {
    Terminal() {
        m.driver = &driver;
        t.console.use_clock(&t.clock);
        // The words the command lines below use.
        EXPECT_EQ(dict::interpret_string(m,
                                         "code bye bye end-code code term term end-code "
                                         "code stop stop end-code code hi push 104 echo end-code"),
                  0);
    }
    // Takes typed keys one terminal_step at a time until the console has ended or a step returns
    // nonzero, as it does for bye. The port's received bytes are not touched, since a terminal
    // step only polls the keyboard.
    int steps_until_idle() {
        int rc = 0;
        while (!t.console.ended() && rc == 0) rc = terminal_step(m);
        return rc;
    }

    // Declared first because m and driver are initialised from it, and members are built in
    // declaration order.
    fake::TestMachine t;
    Machine& m = t.m;
    fake::FakeDriver driver{&t.clock};
};

TEST_F(Terminal, KeysGoToThePortExceptTheLeadingZeroOfAnExtendedKey) {
    t.console.type(std::string("ab\0H\3\x80", 6));
    EXPECT_EQ(steps_until_idle(), 0);
    // The 0 is swallowed while the H after it goes out as a key of its own. Key 3 means a break
    // only on the empty command line, so here it is sent like a letter, and 0x80 must come from
    // the poll as 128, since a negative value would count as no key.
    EXPECT_EQ(driver.sent, "abH\3\x80");
    EXPECT_EQ(t.err.text, "");
}

TEST_F(Terminal, OmapMapsTypedKeysAndLocalechoShowsWhatIsSent) {
    using namespace comm;
    // The shown column equals the sent one when localecho is 1, because the echo follows the
    // mapping. Each typed key is mapped once: in the last case the typed CR is dropped, yet the CR
    // that the LF mapping puts in front of the LF stays, so "x\ry\n" gives "xy\r\n".
    struct Case {
        int omap, localecho;
        std::string keys, sent, shown;
    } cases[] = {
        {0, 0, "a\r\x7f\b", "a\r\x7f\b", ""},
        {0, 1, "hi\r", "hi\r", "hi\r"},
        {kMapCrCrlf | kMapDelBs, 1, "a\r\x7f\b", "a\r\n\b\b", "a\r\n\b\b"},
        {kMapCrLf | kMapBsDel, 0, "a\r\b\n", "a\n\x7f\n", ""},
        {kMapDropCr | kMapLfCrlf, 1, "x\ry\n", "xy\r\n", "xy\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.keys) + " omap " + std::to_string(c.omap));
        driver.sent.clear();
        t.out.text.clear();
        m.ds.set_cell(kOmap, c.omap);
        m.ds.set_cell(kLocalecho, c.localecho);
        t.console.type(c.keys);
        EXPECT_EQ(steps_until_idle(), 0);
        EXPECT_EQ(driver.sent, c.sent);
        EXPECT_EQ(t.out.text, c.shown);
    }
}

TEST_F(Terminal, OmapLeavesWhatScriptsSendAlone) {
    m.ds.set_cell(kOmap, comm::kMapCrCrlf);
    m.ds.set_cell(kLocalecho, 1);
    ASSERT_EQ(dict::interpret_string(m, "code cr-out push 13 csend end-code"), 0);
    t.console.type(std::string(1, kComkey) + "cr-out\r");
    EXPECT_EQ(terminal_step(m), 0);
    // With kMapCrCrlf in force a typed CR would go out as CR LF; the 13 from csend stays a single
    // byte and is not echoed either, although localecho is on.
    EXPECT_EQ(driver.sent, "\r");
    EXPECT_EQ(t.out.text, "cr-out");  // the line editor's echo only
}

TEST_F(Terminal, KeysAndScriptsGiveTheDriverThePacingInForceWhenTheySend) {
    ASSERT_EQ(dict::interpret_string(m, "code cs csend end-code code s send end-code"), 0);
    t.console.type("a");
    EXPECT_EQ(terminal_step(m), 0);  // off: the driver is told nothing
    m.ds.set_cell(kChardelay, 10);
    m.ds.set_cell(kLinedelay, 100);
    t.console.type("b");
    EXPECT_EQ(terminal_step(m), 0);
    m.ds.store_string(0x7000, "xy");
    ASSERT_EQ(dict::interpret_string(m, "99 cs 28672 s"), 0);
    m.ds.set_cell(kChardelay, -3);  // below 0 is 0
    m.ds.set_cell(kLinedelay, 0);
    ASSERT_EQ(dict::interpret_string(m, "122 cs"), 0);
    // The braces record the character and line delay when they change. The a goes out before any
    // pacing is set; b, c (99) and "xy" (at 28672, which is 0x7000) share one {10/100}; then -3 is
    // raised to 0, giving {0/0} before z (122).
    EXPECT_EQ(driver.sent, "a{10/100}bcxy{0/0}z");
}

TEST_F(Terminal, ComkeyIsComparedAsAWholeCell) {
    // This is 285, whose low byte is 29 again, so a comparison of low bytes alone would open the
    // command line instead of sending the key.
    m.ds.set_cell(kVarComkey, 256 + kComkey);  // no key can equal it
    t.console.type(std::string(1, kComkey));
    EXPECT_EQ(terminal_step(m), 0);
    EXPECT_EQ(driver.sent, std::string(1, kComkey));
}

TEST_F(Terminal, CommandLineResults) {
    struct Case {
        const char* line;
        int rc;
        const char* out;
    } cases[] = {
        {"bye", 1, "bye"},
        {"term", 0, "term"},
        {"stop", 0, "stop"},
        {"hi", 0, "hih"},
        {"nosuchword", 0, "nosuchword"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        t.out.text.clear();
        t.err.text.clear();
        // One terminal step takes all of this: the poll gets comkey, and the line editor reads the
        // rest up to Enter.
        t.console.type(std::string(1, kComkey) + c.line + "\r");
        EXPECT_EQ(terminal_step(m), c.rc);
        EXPECT_EQ(t.out.text, c.out);               // the editor's echo, then what the words wrote
        EXPECT_EQ(t.err.text.substr(0, 2), ":\n");  // the prompt, then the line end
        EXPECT_EQ(driver.sent, "");
    }
}

TEST_F(Terminal, PromptIsTheBufferText) {
    m.ds.store_string(kPrompt, "wexla> ");
    t.console.type(std::string(1, kComkey) + "\r\r");
    terminal_step(m);  // Enter on the empty line: the status line
    // Only the prompt's seven characters are compared, because the status line follows on the same
    // stream.
    EXPECT_EQ(t.err.text.substr(0, 7), "wexla> ");
}

TEST_F(Terminal, StopKeysOnTheEmptyCommandLine) {
    struct Case {
        char key;
        std::string sent;
        bool status;
        int breaks;
    } cases[] = {
        {kComkey, std::string(1, kComkey), false, 0},  // comkey twice sends it once
        {3, "<break>", false, 1},                      // Ctrl+C: a break on the line
        {13, "", true, 0},                             // Enter: the status line
        {8, "", false, 0},                             // Backspace: just leave
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.key));
        driver.sent.clear();
        driver.calls.clear();
        t.out.text.clear();
        t.err.text.clear();
        t.console.type(std::string(1, kComkey) + c.key);
        EXPECT_EQ(terminal_step(m), 0);
        EXPECT_EQ(t.out.text, "\b");  // takes the prompt's place back
        EXPECT_EQ(driver.sent, c.sent);
        EXPECT_EQ(t.err.text.find("> Baud=") != std::string::npos, c.status);
        EXPECT_EQ(driver.count_calls("send_break()"), c.breaks);
    }
}

TEST_F(Terminal, WithTheExternalEditorStopKeysAreOrdinary) {
    // command_line hands this mode to the line editor. With 1, Enter ends the line with result 0
    // instead of stop key 13, so a newline is printed and the empty text interpreted.
    m.ds.set_cell(kVarEditmode, 1);
    t.console.type(std::string(1, kComkey) + "\r");
    EXPECT_EQ(terminal_step(m), 0);
    EXPECT_EQ(t.err.text, ":\n");  // an empty line was interpreted; no status line
}

TEST_F(Terminal, LoopAlternatesKeysAndReceivedBytesAndEndsAtBye) {
    t.console.type("ab");
    // These keys arrive 5000 ms later on the fake clock, after "ab" and the received text are used
    // up, so the loop has to sleep and then look at the keyboard again to find them.
    t.console.type_after(5000, std::string(1, kComkey) + "bye\r");
    driver.feed("hello\r\n");
    terminal_loop(m);
    EXPECT_EQ(driver.sent, "ab");
    // The command line's echo of bye lands in the same output, so only the first seven characters
    // are compared.
    EXPECT_EQ(t.out.text.substr(0, 7), "hello\r\n");
    EXPECT_TRUE(t.console.ended());
    // The five idle seconds were spent blocked in the waiter, not spinning.
    EXPECT_LE(t.waiter.waits, 6);
}

TEST_F(Terminal, LoopEndsWhenTheKeyboardHasEndedAndThePortIsQuiet) {
    t.console.type("x");
    // The x is taken before the first receive, so the keyboard runs out while all 300 bytes still
    // wait. The loop asks whether the keyboard has ended only after a receive that found nothing,
    // which is why none of them are lost.
    driver.feed(std::string(300, 'r'));
    terminal_loop(m);
    EXPECT_EQ(driver.sent, "x");
    EXPECT_EQ(t.out.text, std::string(300, 'r'));
    EXPECT_EQ(driver.inbound_left(), 0u);
}

// Every way the program blocks, with everything written held in memory until flushed: the
// screen as a fully buffered stream, the port's send queue, the capture log. A block that
// finds anything still held fails the test.
struct Blocking : ::testing::Test {
    Blocking() {
        m.out = &screen;
        m.console = &keys;
        keys.use_clock(&t.clock);
        m.waiter = &waiter;
        m.driver = &driver;
        m.proc = &proc;
        driver.hold_sends = true;
        proc.add_program("prog.com");
        proc.play = [this](const auto&, const std::string&, auto*) { check("system"); };
        char dir[] = "/tmp/wexla_block_XXXXXX";
        const char* made = mkdtemp(dir);
        if (!made) ADD_FAILURE() << "no temporary directory";
        tmpdir = made ? made : "/tmp";
        m.ds.store_string(kText, "sent before");
        m.ds.store_string(kText + 64, "prog");
        m.ds.store_string(kText + 128, log_path());
        EXPECT_EQ(dict::interpret_string(m,
                                         "code logon push 28800 log end-code "
                                         "code s push 28672 send end-code "
                                         "code r push 1 receive popa end-code "
                                         "code z lda 1 sleep end-code "
                                         "code i inputs popa end-code "
                                         "code y push 28736 system popa end-code "
                                         "code bye bye end-code"),
                  0);
    }
    ~Blocking() override {
        comm::close_log(m);
        std::remove(log_path().c_str());
        rmdir(tmpdir.c_str());
    }
    std::string log_path() const { return tmpdir + "/capture.log"; }
    void check(const char* where) {
        ++blocks;
        EXPECT_EQ(screen.held, "") << where;
        EXPECT_EQ(driver.held, "") << where;
        EXPECT_EQ(comm::comm_state(m).log.held(), 0u) << where;
    }

    static constexpr Addr kText = 0x7000;
    fake::TestMachine t;
    Machine& m = t.m;
    fake::HeldOutput screen;
    fake::StrictConsole keys{[this](const char* w) { check(w); }};
    fake::StrictWaiter waiter{t.clock, [this](const char* w) { check(w); }};
    fake::FakeDriver driver{&t.clock};
    fake::FakeProcessRunner proc;
    std::string tmpdir;
    int blocks = 0;
};

TEST_F(Blocking, NothingWrittenIsHeldWhenTheProgramBlocks) {
    struct Case {
        const char* name;
        const char* line;  // interpreted after received text and a send
        const char* typed;
    } cases[] = {
        {"receive with a time-out", "s r", ""},
        {"sleep", "s z", ""},
        {"the line editor", "s i", "ok\r"},
        {"system", "s y", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        blocks = 0;
        ASSERT_EQ(dict::interpret_string(m, "logon"), 0);
        screen.shown.clear();
        driver.feed("text received");
        while (comm::receive_step(m) != -1) {
        }
        keys.type(c.typed);
        dict::interpret_string(m, c.line);
        // The held data was checked inside the call above; without this count a line that never
        // blocked would pass with nothing checked.
        EXPECT_GT(blocks, 0);
        // What was written reached the screen, the port and the log.
        comm::flush_output(m);
        EXPECT_NE(screen.shown.find("text received"), std::string::npos) << screen.shown;
        EXPECT_NE(driver.sent.find("sent before"), std::string::npos);
        // Cleared so that the next case cannot pass on this one's "sent before".
        driver.sent.clear();
        comm::close_log(m);
        EXPECT_EQ(fake::read_file(log_path()).substr(0, 13), "text received");
        // With the file gone, the next case's logon starts a new capture, and the text it finds is
        // its own.
        std::remove(log_path().c_str());
    }
}

TEST_F(Blocking, TheTerminalLoopFlushesBeforeItWaitsAndKeysGoOutInOrder) {
    ASSERT_EQ(dict::interpret_string(m, "logon"), 0);
    driver.feed("welcome");
    driver.gap();
    keys.type("ab");
    keys.type_after(3000, std::string(1, kComkey) + "bye\r");
    terminal_loop(m);
    EXPECT_GT(blocks, 0);
    EXPECT_EQ(driver.sent, "ab");
    EXPECT_NE(screen.shown.find("welcome"), std::string::npos);
}

// Random bytes of every value, some of them dropped by charmap, arriving in runs of random
// length with gaps between them: the screen and the log get exactly the kept bytes, in pieces
// of at most 256, cut as receiving byte by byte cuts them.
TEST(TerminalRuns, ScreenAndLogGetExactlyTheKeptBytesInThePiecesOfSingleSteps) {
    std::mt19937 rng(7);
    std::string data(100000, '\0');
    for (char& c : data) c = static_cast<char>(rng());
    std::vector<size_t> gaps;
    for (size_t at = 0; at < data.size(); at += 1 + rng() % 700) gaps.push_back(at);
    auto feed = [&](fake::FakeDriver& d) {
        size_t g = 0;
        for (size_t i = 0; i < data.size(); ++i) {
            if (g < gaps.size() && gaps[g] == i) {
                d.gap();
                ++g;
            }
            d.feed(std::string(1, data[i]));
        }
    };
    auto drops = [](Machine& m) {
        m.ds.set_byte(static_cast<Addr>(m.ds.ucell(kVarCharmap) + 0x80), 0);  // and NUL
    };
    std::string kept;
    for (char c : data)
        if (c != 0 && c != '\x80') kept += c;

    // The reference: one receive step after another.
    fake::TestMachine ref;
    struct Pieces : Output {
        void write_bytes(const void* p, size_t n) override {
            pieces.emplace_back(static_cast<const char*>(p), n);
        }
        std::vector<std::string> pieces;
    } ref_screen, screen;
    fake::FakeDriver ref_driver;
    ref.m.out = &ref_screen;
    ref.m.driver = &ref_driver;
    drops(ref.m);
    feed(ref_driver);
    while (ref_driver.inbound_left() > 0) comm::receive_step(ref.m);
    comm::receive_step(ref.m);

    for (int max_run : {1, 37, 1 << 20}) {
        SCOPED_TRACE(max_run);
        fake::TestMachine t;
        Machine& m = t.m;
        fake::FakeDriver driver(&t.clock);
        // The keyboard ends once everything has arrived, and with it the loop.
        struct UntilDrained : fake::FakeConsole {
            explicit UntilDrained(fake::FakeDriver& d) : d(d) {}
            bool ended() const override { return d.inbound_left() == 0; }
            fake::FakeDriver& d;
        } keyboard(driver);
        m.console = &keyboard;
        driver.max_run = max_run;
        screen.pieces.clear();
        m.out = &screen;
        m.driver = &driver;
        drops(m);
        char dir[] = "/tmp/wexla_runs_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        std::string log = std::string(dir) + "/capture.log";
        ASSERT_EQ(comm::comm_state(m).log.open(m.files, log), 0);
        feed(driver);
        terminal_loop(m);
        comm::close_log(m);
        EXPECT_EQ(screen.pieces, ref_screen.pieces);
        std::string all;
        for (const auto& p : screen.pieces) {
            EXPECT_LE(p.size(), 256u);
            all += p;
        }
        EXPECT_TRUE(all == kept);
        EXPECT_TRUE(fake::read_file(log) == kept);
        std::remove(log.c_str());
        rmdir(dir);
    }
}

}  // namespace
}  // namespace wexla::boot
