// Tests of switch, wait and end-wait on constructs laid down as the colon compiler does.
#include "comm/wait_ops.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "comm/terminal.h"
#include "comm/wait_state.h"
#include "dict/interpreter.h"
#include "platform/fake/fake_driver.h"
#include "testing/temp_path.h"
#include "testing/test_machine.h"
#include "vm/engine.h"
#include "vm/stack.h"

namespace wexla::vm {
namespace {

enum : int {
    kJump = 2,
    kEndWait = 7,
    kPush = 16,
    kLda = 17,
    kLdb = 18,
    kPutm = 34,
    kExit = 49,
    kLeave = 50,
    kWait = 51,
    kEcho = 89
};

constexpr Addr kCode = 0x5000;
constexpr Addr kTexts = 0x7000;
constexpr Addr kPatternCells = 0x7800;

// One piece of a construct: a case with its pattern, a timeout or kbhit, and its body. A
// body that does not end in leave or exit goes back to wait.
struct Piece {
    enum Kind { kCase, kTimeout, kKey } kind;
    std::string pattern;
    int seconds = 0;
    std::vector<int> body;
};

Piece on_case(std::string pattern, std::vector<int> body) {
    return {Piece::kCase, std::move(pattern), 0, std::move(body)};
}
Piece on_timeout(int seconds, std::vector<int> body) {
    return {Piece::kTimeout, "", seconds, std::move(body)};
}
Piece on_key(std::vector<int> body) { return {Piece::kKey, "", 0, std::move(body)}; }

std::vector<int> push(int v) { return {kPush, v & 0xFF, (v >> 8) & 0xFF}; }
std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const std::vector<int> leave{kLeave};

// switch E W+1; each piece's leading jump to W and body; wait at W with its record; end-wait
// W+1 at E; exit. Cases are numbered in the order given.
struct Construct {
    Construct(Machine& m, const std::vector<Piece>& pieces, int initial_cell = 0xBEEF) : m(m) {
        Addr pc = kCode;
        auto b = [&](int v) { m.ds.set_byte(pc++, static_cast<uint8_t>(v)); };
        auto w = [&](int v) {
            m.ds.set_cell(pc, v);
            pc = static_cast<Addr>(pc + 2);
        };
        b(0);
        Addr operands = pc;
        w(0);
        w(0);
        std::vector<Addr> jumps, targets;
        for (const Piece& p : pieces) {
            b(kJump);
            jumps.push_back(pc);
            w(0);
            targets.push_back(pc);
            for (int v : p.body) b(v);
        }
        wait = pc;
        cell = static_cast<Addr>(wait + 1);
        b(kWait);
        w(initial_cell);
        int timeout = 0, timeout_target = 0, key_target = 0;
        std::vector<int> cases;
        for (size_t i = 0; i < pieces.size(); ++i) {
            if (pieces[i].kind == Piece::kTimeout) {
                timeout = pieces[i].seconds;
                timeout_target = targets[i];
            } else if (pieces[i].kind == Piece::kKey) {
                key_target = targets[i];
            } else {
                cases.push_back(static_cast<int>(i));
            }
        }
        w(timeout & 0xFFFF);
        w(timeout >> 16);
        w(timeout_target);
        w(key_target);
        b(static_cast<int>(cases.size()));
        Addr text = kTexts;
        for (size_t k = 0; k < cases.size(); ++k) {
            Addr pattern_cell = static_cast<Addr>(kPatternCells + 2 * k);
            pattern_cells.push_back(pattern_cell);
            m.ds.store_string(text, pieces[cases[k]].pattern);
            m.ds.set_cell(pattern_cell, text);
            text = static_cast<Addr>(text + pieces[cases[k]].pattern.size() + 1);
            w(targets[cases[k]]);
            w(pattern_cell);
        }
        end = pc;
        b(kEndWait);
        w(cell);
        b(kExit);
        m.ds.set_cell(operands, end);
        m.ds.set_cell(static_cast<Addr>(operands + 2), cell);
        for (Addr j : jumps) m.ds.set_cell(j, wait);
    }
    int run() { return engine(m, kCode); }

    Machine& m;
    Addr wait = 0, cell = 0, end = 0;
    std::vector<Addr> pattern_cells;
};

struct Wait : ::testing::Test {
    Wait() { m.driver = &driver; }
    std::vector<int> stack() {
        std::vector<int> s;
        while (data_depth(m) > 0) s.insert(s.begin(), data_pop(m));
        return s;
    }
    // The tries held: a leak shows here.
    size_t live_tries() {
        size_t n = 0;
        for (const auto& [cell, held] : comm::wait_state(m).tries) n += held.size();
        return n;
    }

    fake::TestMachine t;
    Machine& m = t.m;
    fake::FakeDriver driver{&t.clock};
};

TEST_F(Wait, CaseThatArrivesRunsItsBodyAndLeaveReleasesTheTrie) {
    // The login body writes a "!" of its own after the text it matched.
    Construct c(m,
                {on_case("login:", push(1) + push('!') + std::vector<int>{kEcho} + push(1) + leave),
                 on_case("password:", push(2) + leave)});
    driver.feed("Welcome\r\nlogin:");
    driver.feed_at(1000, "rest");
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(stack(), (std::vector<int>{1, 1}));
    EXPECT_EQ(return_depth(m), 0);
    EXPECT_EQ(m.ds.cell(c.cell), 0);
    EXPECT_EQ(live_tries(), 0u);
    EXPECT_EQ(driver.inbound_left(), 4u);         // the rest stays with the driver
    EXPECT_EQ(t.out.text, "Welcome\r\nlogin:!");  // what was read shows before the body
}

TEST_F(Wait, ShorterPatternInsideALongerOneStillFires) {
    Construct c(m, {on_case("abcd", push(1) + leave), on_case("bc", push(2) + leave)});
    driver.feed("abce");
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(stack(), (std::vector<int>{2}));
}

TEST_F(Wait, PrefixPatternsAreRefusedAndTheFrameStays) {
    // The two texts are named first, as a script writes them, whichever comes first.
    struct Case {
        std::string first, second, said;
    } cases[] = {
        {"ab", "abc", "switch: case \"ab\" begins case \"abc\"\n"},
        {"abc", "ab", "switch: case \"ab\" begins case \"abc\"\n"},
        {"\r\nlogin", "\r\n", "switch: case \"\\r\\n\" begins case \"\\r\\nlogin\"\n"},
        {"ok", "ok", "switch: case \"ok\" twice\n"},
        {"x", "", "switch: case \"\" begins case \"x\"\n"},
        // Too many nodes: no two texts to blame.
        {std::string(200, 'a'), std::string(200, 'b'), ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.first + " " + k.second);
        t.err.text.clear();
        Construct c(m, {on_case(k.first, push(1) + leave), on_case(k.second, push(2) + leave)});
        EXPECT_EQ(c.run(), -1);
        EXPECT_EQ(t.err.text, k.said + "switch: internal error\n");
        EXPECT_EQ(return_depth(m), 3);
        EXPECT_EQ(return_peek(m, 3), static_cast<Cell>(c.end));
        EXPECT_EQ(live_tries(), 0u);
        EXPECT_EQ(m.ds.cell(c.cell), 0);
        clear_stacks(m);
    }
}

TEST_F(Wait, KeyIsPushedBeforeTheKeyBody) {
    Construct c(m, {on_case("never", push(1) + leave), on_key(push(2) + leave)});
    t.console.type("k");
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(stack(), (std::vector<int>{'k', 2}));
}

TEST_F(Wait, ClockAndKeyAreLookedAtOnceABurstOfBytes) {
    Construct c(m, {on_key(leave)});  // no cases: bytes are only shown
    driver.feed(std::string(5000, '.'));
    t.console.type("k");
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(driver.inbound_left(), 904u);
    EXPECT_EQ(stack(), (std::vector<int>{'k'}));
}

TEST_F(Wait, RunsLentByTheDriverEndWhereSingleBytesEnd) {
    // With and without the driver lending runs, and with runs cut short: the same case, the
    // same text shown, the same bytes left with the driver, the same polls between looks at
    // the key.
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        std::string received;
        std::vector<int> stack;
        std::string shown;
        size_t left;
    } cases[] = {
        {"match in the middle",
         {on_case("login:", push(1) + leave)},
         "Welcome\r\nlogin:rest",
         {1},
         "Welcome\r\nlogin:",
         4},
        {"match across a NUL",
         {on_case("ab", push(2) + leave)},
         std::string("x\0aab!", 6),
         {2},
         "xaab",
         1},
        {"key after a burst of bytes",
         {on_case("never", push(1) + leave), on_key(leave)},
         std::string(5000, '.'),
         {'k'},
         std::string(4096, '.'),
         904},
    };
    struct Mode {
        bool lend;
        int max_run;
    } modes[] = {{false, 0}, {true, 1 << 20}, {true, 5}};
    for (const Case& k : cases) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE(testing::Message()
                         << k.name << ", lend " << mode.lend << " max " << mode.max_run);
            fake::TestMachine tm;
            fake::FakeDriver d{&tm.clock};
            tm.m.driver = &d;
            d.max_run = mode.lend ? mode.max_run : 1;
            Construct c(tm.m, k.pieces);
            d.feed(k.received);
            tm.console.type("k");
            EXPECT_EQ(c.run(), 0);
            std::vector<int> got;
            while (data_depth(tm.m) > 0) got.insert(got.begin(), data_pop(tm.m));
            EXPECT_EQ(got, k.stack);
            EXPECT_EQ(tm.out.text, k.shown);
            EXPECT_EQ(d.inbound_left(), k.left);
        }
    }
}

// Tells the idle waits that may end for a key from those that must not.
struct KeyAwareWaiter : fake::FakeWaiter {
    using FakeWaiter::FakeWaiter;
    void wait_port(int ms) override {
        ++port_waits;
        FakeWaiter::wait(ms);
    }
    int port_waits = 0;
};

// Random bytes of every value but '#' arriving in runs with gaps, then the pattern: the
// screen and the capture log get exactly what single receive steps give them.
TEST(WaitRuns, ScreenAndLogOfRandomTextAreThoseOfSingleSteps) {
    std::mt19937 rng(5);
    std::string data(80000, '\0');
    for (char& c : data) {
        c = static_cast<char>(rng());
        if (c == '#') c = '+';
    }
    data += "#END";
    std::vector<size_t> chunks;
    for (size_t at = 0; at < data.size(); at += chunks.back())
        chunks.push_back(std::min(data.size() - at, size_t{1} + rng() % 900));
    struct Pieces : Output {
        void write_bytes(const void* p, size_t n) override {
            pieces.emplace_back(static_cast<const char*>(p), n);
        }
        std::vector<std::string> pieces;
    };
    struct Result {
        std::vector<std::string> pieces;
        std::string log;
    };
    auto run = [&](bool lend, int max_run) {
        fake::TestMachine t;
        fake::FakeDriver driver(&t.clock);
        Pieces screen;
        t.m.out = &screen;
        t.m.driver = &driver;
        driver.max_run = lend ? max_run : 1;
        size_t at = 0;
        for (size_t n : chunks) {
            if (at > 0) driver.gap();
            driver.feed(data.substr(at, n));
            at += n;
        }
        char dir[] = "/tmp/wexla_waitruns_XXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        std::string log = std::string(dir) + "/capture.log";
        EXPECT_EQ(comm::comm_state(t.m).log.open(t.m.files, log), 0);
        Construct c(t.m, {on_case("never", push(1) + leave), on_case("#END", push(2) + leave)});
        EXPECT_EQ(c.run(), 0);
        EXPECT_EQ(data_pop(t.m), 2);
        comm::close_log(t.m);
        Result r{screen.pieces, fake::read_file(log)};
        std::remove(log.c_str());
        rmdir(dir);
        return r;
    };
    Result one = run(false, 0);
    std::string kept;
    for (char c : data)
        if (c != 0) kept += c;
    EXPECT_TRUE(one.log == kept);
    for (int max_run : {1, 50, 1 << 20}) {
        SCOPED_TRACE(max_run);
        Result r = run(true, max_run);
        EXPECT_EQ(r.pieces, one.pieces);
        EXPECT_TRUE(r.log == one.log);
    }
}

TEST_F(Wait, WithoutKbhitKeysAreLeftAloneAndDoNotWakeTheWait) {
    KeyAwareWaiter waiter(t.clock);
    m.waiter = &waiter;
    Construct c(m, {on_timeout(1, push(9) + leave)});
    t.console.type("k");
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(stack(), (std::vector<int>{9}));
    EXPECT_EQ(t.console.poll_key(), 'k');
    EXPECT_EQ(waiter.port_waits, waiter.waits);
    EXPECT_GT(waiter.port_waits, 0);
}

TEST_F(Wait, TimeoutBodyThatGoesBackFiresAgainEachTimeout) {
    // The time-out body pushes the time and goes back to wait; q leaves.
    Construct c(m, {on_timeout(5, push(1)), on_case("q", leave)});
    driver.feed_at(16500, "q");
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(stack(), (std::vector<int>{1, 1, 1}));
    // Idle time went to the waiter, a few calls per time-out, not a spin.
    EXPECT_LE(t.waiter.waits, 20);
}

TEST_F(Wait, NegativeTimeoutExpiresAtTheFirstLook) {
    Construct c(m, {on_timeout(-5, push(3) + leave)});
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(stack(), (std::vector<int>{3}));
    EXPECT_EQ(t.clock.monotonic_ms(), 0);
    EXPECT_EQ(t.waiter.waits, 0);
}

TEST_F(Wait, MatchStateCarriesOverToTheNextWaitOfTheActivation) {
    // "ab" arrives, the time-out body runs, then "c" completes "abc".
    Construct c(m, {on_timeout(1, push(1)), on_case("abc", push(2) + leave)});
    driver.feed("ab");
    driver.feed_at(1500, "c");
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(stack(), (std::vector<int>{1, 2}));
}

TEST_F(Wait, PatternsAreReadWhenSwitchRuns) {
    // The time-out body points the pattern cell at "two"; the running trie still wants "one".
    Addr cell = kPatternCells;  // case 0's
    Addr two = 0x7400;
    m.ds.store_string(two, "two");
    Construct c(m, {on_case("one", push(1) + leave),
                    on_timeout(1, std::vector<int>{kLda, cell & 0xFF, cell >> 8, kLdb, two & 0xFF,
                                                   two >> 8, kPutm})});
    driver.feed_at(1500, "two");
    driver.feed_at(2500, "one");
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(stack(), (std::vector<int>{1}));

    driver.feed("two");  // entered again: now the pattern is "two"
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(stack(), (std::vector<int>{1}));
}

TEST_F(Wait, TrieLeftBehindIsReleasedWhenTheConstructIsEnteredAgain) {
    Construct c(m,
                {on_case("x", push(1) + std::vector<int>{kExit}), on_case("y", push(2) + leave)});
    driver.feed("x");
    EXPECT_EQ(c.run(), 0);  // exit left the frame and the trie
    EXPECT_EQ(live_tries(), 1u);
    EXPECT_NE(m.ds.cell(c.cell), 0);
    driver.feed("x");
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(live_tries(), 1u);  // the first one was released, not leaked
    driver.feed("y");
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(live_tries(), 0u);
    EXPECT_EQ(stack(), (std::vector<int>{1, 1, 2}));
}

TEST_F(Wait, ConstructEnteredAgainFromItsOwnBodyKeepsTheOuterTrie) {
    // "again" runs the whole word once more as a nested run; the outer wait must still know
    // its patterns afterwards.
    Construct c(m, {on_case("again", push(1) + std::vector<int>{1, kCode & 0xFF, kCode >> 8}),
                    on_case("done", push(2) + leave), on_timeout(5, push(9) + leave)});
    driver.feed("again done done");
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(stack(), (std::vector<int>{1, 2, 2}));
    EXPECT_EQ(live_tries(), 0u);
    EXPECT_EQ(m.ds.cell(c.cell), 0);
}

TEST_F(Wait, ConstructAsTheColonCompilerLaysItDown) {
    ASSERT_EQ(dict::interpret_string(m,
                                     "code : compile end-code "
                                     ": w switch case \" abcd\" 1 leave case \" bc\" 2 leave "
                                     "timeout 3 9 leave wait 7 ;"),
              0);
    driver.feed("xabce");
    EXPECT_EQ(dict::interpret_string(m, "w"), 0);
    EXPECT_EQ(stack(), (std::vector<int>{2, 7}));
    EXPECT_EQ(live_tries(), 0u);
    EXPECT_EQ(dict::interpret_string(m, "w"), 0);  // nothing more arrives
    EXPECT_EQ(stack(), (std::vector<int>{9, 7}));
    EXPECT_EQ(t.clock.monotonic_ms(), 3000);
}

TEST_F(Wait, ConstructWithoutCasesHoldsNoTrie) {
    Construct c(m, {on_key(leave)});
    t.console.type("k");
    EXPECT_EQ(c.run(), 0);
    EXPECT_EQ(live_tries(), 0u);
    EXPECT_EQ(m.ds.cell(c.cell), 0);
}

// Once the far end has gone for good nothing more can arrive: a wait that only a received
// pattern could end fails at once instead of waiting for ever; a time-out still comes.
TEST_F(Wait, FarEndGoneEndsAWaitThatNothingElseCanEnd) {
    struct Case {
        const char* name;
        std::vector<Piece> pieces;
        std::string received;
        int rc;
        std::vector<int> stack;
        std::string err;
    };
    std::vector<Case> cases = {
        {"no time-out", {on_case("never", push(1) + leave)}, "abc", -1, {}, "wait: port closed\n"},
        {"keyboard ended too",
         {on_case("never", push(1) + leave), on_key(push(2) + leave)},
         "abc",
         -1,
         {},
         "wait: port closed\n"},
        {"time-out still comes",
         {on_case("never", push(1) + leave), on_timeout(3, push(7) + leave)},
         "abc",
         0,
         {7},
         ""},
        {"text left is matched first", {on_case("login:", push(1) + leave)}, "login:", 0, {1}, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake::TestMachine tm;
        fake::FakeDriver gone{&tm.clock};
        tm.m.driver = &gone;
        // Without the rule the wait would sleep for ever: after a while the pattern comes
        // from nowhere, so that such a run ends (with the wrong result).
        struct Bounded : fake::FakeWaiter {
            Bounded(fake::FakeClock& c, fake::FakeDriver& d) : FakeWaiter(c), d(d) {}
            void wait(int ms) override {
                FakeWaiter::wait(ms);
                if (waits == 50) d.feed("never");
            }
            fake::FakeDriver& d;
        } waiter(tm.clock, gone);
        tm.m.waiter = &waiter;
        Construct c(tm.m, k.pieces);
        gone.feed(k.received);
        gone.hang_up();
        EXPECT_EQ(c.run(), k.rc);
        std::vector<int> s;
        while (data_depth(tm.m) > 0) s.insert(s.begin(), data_pop(tm.m));
        EXPECT_EQ(s, k.stack);
        EXPECT_EQ(tm.err.text, k.err);
        EXPECT_EQ(tm.out.text, k.received);
    }
}

// The hangup piece, compiled as kernel.def's word is: once the far end has gone and what it
// sent has been matched, once per entry into the construct; the time-out and the hangup,
// whichever comes first.
TEST_F(Wait, HangupRunsOnceWhenTheFarEndHasGone) {
    struct Case {
        const char* name;
        const char* body;  // of the construct; 1 login:, 2 hangup, 9 time-out
        bool hang_up;
        int rc;
        std::vector<int> stack;
        int64_t clock_ms;
        std::string err;
    } cases[] = {
        {"text first, then the hangup once, then the time-out",
         "case \" login:\" 1 hangup 2 timeout 3 9 leave",
         true,
         0,
         {1, 2, 9},
         3000,
         ""},
        {"hangup before the time-out", "hangup 2 leave timeout 3 9 leave", true, 0, {2}, 0, ""},
        {"time-out while the far end is there",
         "hangup 2 leave timeout 3 9 leave",
         false,
         0,
         {9},
         3000,
         ""},
        {"after the hangup nothing can end the wait",
         "hangup 2",
         true,
         -1,
         {2},
         0,
         "wait: port closed\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake::TestMachine tm;
        fake::FakeDriver far{&tm.clock};
        tm.m.driver = &far;
        tm.define(":", {60});
        tm.define("hangup", {120}, dict::kImmediateBit);
        std::string def = std::string(": w switch ") + k.body + " wait ;";
        ASSERT_EQ(dict::interpret_string(tm.m, def.c_str()), 0) << tm.err.text;
        far.feed("login:");
        if (k.hang_up) far.hang_up();
        EXPECT_EQ(dict::interpret_string(tm.m, "w"), k.rc);
        std::vector<int> s;
        while (data_depth(tm.m) > 0) s.insert(s.begin(), data_pop(tm.m));
        EXPECT_EQ(s, k.stack);
        EXPECT_EQ(tm.clock.monotonic_ms(), k.clock_ms);
        EXPECT_EQ(tm.err.text, k.err);
    }
}

TEST_F(Wait, HangupRunsAgainInEachEntryIntoTheConstruct) {
    t.define(":", {60});
    t.define("hangup", {120}, dict::kImmediateBit);
    ASSERT_EQ(dict::interpret_string(m, ": w switch hangup 2 leave wait ;"), 0) << t.err.text;
    driver.hang_up();
    EXPECT_EQ(dict::interpret_string(m, "w w"), 0);
    EXPECT_EQ(stack(), (std::vector<int>{2, 2}));
    EXPECT_EQ(comm::wait_state(m).hung_up.size(), 0u);  // forgotten as each entry ended
}

// Regex cases, compiled as kernel.def's case-re is, beside literal cases.
// The words the constructs below use, as kernel.def names them; buf is a scratch buffer.
void define_regex_words(fake::TestMachine& t) {
    t.define(":", {60});
    t.define("case-re", {144}, dict::kImmediateBit);
    t.define("match-text", {146});
    t.define("match-len", {147});
    t.define(".", {90});
    t.define("type", {94});
    t.define("buf", {kPush, 0x00, 0x98});
}

struct RegexWait : ::testing::Test {
    RegexWait() {
        t.m.driver = &driver;
        define_regex_words(t);
    }
    int run(const std::string& s) { return dict::interpret_string(t.m, s.c_str()); }
    // The captures 0 to 2, as the body of a case writes them.
    static std::string show(int k) {
        return std::to_string(k) +
               " . 0 buf 512 match-text type .\" |\" 1 buf 512 match-text type "
               ".\" |\" 2 buf 512 match-text type .\" |\" 2 match-len . leave";
    }
    fake::TestMachine t;
    fake::FakeDriver driver{&t.clock};
};

// The byte at which a case fires, and what it captures, are those of the whole text however
// the text is cut into the runs that arrive; literal cases and regular expressions mixed.
TEST_F(RegexWait, EveryCutFiresAtTheSameByteWithTheSameCaptures) {
    struct Case {
        const char* name;
        std::string cases;  // of the construct
        std::string text;
        std::string want;  // on the screen: the text up to the byte that fired, then the body
    } cases[] = {
        {"an address, settled by the line end",
         "case-re \" IP: ([0-9.]+)\" " + show(1) + " case \" login:\" " + show(2),
         "boot\r\nIP: 10.0.0.17\r\nlogin:", "boot\r\nIP: 10.0.0.17\r1 IP: 10.0.0.17|10.0.0.17||0 "},
        {"a prompt with a counter; the tie with the literal goes to the longer",
         "case \" # \" " + show(1) + " case-re \" \\[root@node-(\\d+) (\\S+)\\]# \" " + show(2),
         "ok\r\n[root@node-17 ~]# ls", "ok\r\n[root@node-17 ~]# 2 [root@node-17 ~]# |17|~|1 "},
        {"a literal completed first wins over a longer match still open",
         "case-re \" o+k!\" " + show(1) + " case \" ok\" " + show(2), "xook!", "xook2 ok|||0 "},
        {"equal lengths at one byte: the case written first",
         "case-re \" a[b]\" " + show(1) + " case \" ab\" " + show(2), "xab", "xab1 ab|||0 "},
    };
    for (const Case& k : cases) {
        for (size_t cut = 0; cut <= k.text.size(); ++cut) {
            for (bool lend : {true, false}) {
                SCOPED_TRACE(testing::Message() << k.name << ", cut " << cut << ", lend " << lend);
                fake::TestMachine tm;
                fake::FakeDriver d{&tm.clock};
                tm.m.driver = &d;
                d.max_run = lend ? 1 << 20 : 1;
                define_regex_words(tm);
                ASSERT_EQ(
                    dict::interpret_string(tm.m, (": w switch " + k.cases + " wait ;").c_str()), 0)
                    << tm.err.text;
                d.feed(k.text.substr(0, cut));
                d.gap();
                d.feed(k.text.substr(cut));
                EXPECT_EQ(dict::interpret_string(tm.m, "w"), 0) << tm.err.text;
                EXPECT_EQ(tm.out.text, k.want);
            }
        }
    }
}

TEST_F(RegexWait, CapturesStayUntilTheNextMatchAndBadUseFails) {
    ASSERT_EQ(run(": w switch case-re \" v=(\\d+);\" leave case \" end\" leave wait ;"), 0)
        << t.err.text;
    driver.feed("v=42;v=7;end");
    ASSERT_EQ(run("w 1 buf 16 match-text 0 buf 16 match-text"), 0) << t.err.text;
    Cell whole = data_pop(t.m), one = data_pop(t.m);
    EXPECT_EQ(t.m.ds.c_string(static_cast<Addr>(one)), "42");
    EXPECT_EQ(t.m.ds.c_string(static_cast<Addr>(whole)), "v=42;");
    ASSERT_EQ(run("1 buf 16 match-text"), 0);  // asked again: the same place
    EXPECT_EQ(data_pop(t.m), one);
    ASSERT_EQ(run("w w 0 buf 16 match-text 1 match-len"), 0) << t.err.text;
    EXPECT_EQ(data_pop(t.m), 0);  // after the literal, its text alone
    EXPECT_EQ(t.m.ds.c_string(static_cast<Addr>(data_pop(t.m))), "end");
    struct Bad {
        const char* line;
        const char* err;
    } bad[] = {
        {"10 match-len", "match: no capture 10\n"},
        {"-1 buf 16 match-text", "match: no capture -1\n"},
        {"w 0 buf 3 match-text", "match: capture 0 (3 bytes) does not fit\n"},
    };
    driver.feed("end");  // a new match: the buffer is laid out afresh
    for (const Bad& b : bad) {
        t.err.text.clear();
        EXPECT_EQ(run(b.line), -1) << b.line;
        EXPECT_EQ(t.err.text, b.err);
        clear_stacks(t.m);
    }
}

TEST_F(RegexWait, PatternsNamedByAWordAreCheckedWhenSwitchRuns) {
    t.define("pat", {});
    Addr cell = dict::entry_param(t.m, dict::dict_find(t.m, "pat"));
    ASSERT_EQ(run(": w switch case-re pat 1 leave timeout 1 2 leave wait ;"), 0) << t.err.text;
    t.m.ds.store_string(0x9000, "n(o");
    t.m.ds.set_cell(cell, 0x9000);
    EXPECT_EQ(run("w"), -1);
    EXPECT_EQ(t.err.text, "wait: bad pattern \"n(o\": missing closing parenthesis at 3\n");
    clear_stacks(t.m);
    t.m.ds.store_string(0x9000, "n(o)+");
    driver.feed("xnoon");
    EXPECT_EQ(run("w"), 0) << t.err.text;
    EXPECT_EQ(data_pop(t.m), 1);
}

TEST_F(RegexWait, HangupBesideRegexCasesRunsOnceTheirTextIsMatched) {
    t.define("hangup", {120}, dict::kImmediateBit);
    ASSERT_EQ(run(": w switch case-re \" x+y\" 1 hangup 2 leave wait ;"), 0) << t.err.text;
    driver.feed("xxyxx");
    driver.hang_up();
    EXPECT_EQ(run("w"), 0) << t.err.text;
    EXPECT_EQ(data_pop(t.m), 2);
    EXPECT_EQ(data_pop(t.m), 1);
}

TEST_F(RegexWait, RunawayPatternIsSaidOnceAndTheWaitGoesOn) {
    ASSERT_EQ(run(": w switch case-re \" (a+)+b\" 1 leave case \" done\" 2 leave wait ;"), 0)
        << t.err.text;
    for (int i = 0; i < 3; ++i) {
        driver.feed(std::string(3000, 'a') + "c");
        driver.gap();
    }
    driver.feed("done");
    EXPECT_EQ(run("w"), 0);
    EXPECT_EQ(data_pop(t.m), 2);
    EXPECT_EQ(t.err.text, "wait: pattern \"(a+)+b\": match limit exceeded\n");
}

// A signal that comes while the wait is blocked.
struct SignallingWaiter : Waiter {
    void wait(int) override { flag = 1; }
    void pause(int) override {}
    static inline volatile sig_atomic_t flag = 0;
};

TEST_F(Wait, InterruptStopsAnIdleWait) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Construct c(m, {on_case("never", leave)});
    SignallingWaiter waiter;
    m.waiter = &waiter;
    m.interrupt = &SignallingWaiter::flag;
    m.on_interrupt = [](Machine&) { std::_Exit(3); };
    EXPECT_EXIT(c.run(), testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace wexla::vm
