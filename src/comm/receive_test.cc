// Tests of the receive step, the capture log and the terminal words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "comm/driver.h"
#include "comm/terminal.h"
#include "platform/fake/fake_driver.h"
#include "testing/temp_path.h"
#include "testing/test_machine.h"
#include "vm/engine.h"
#include "vm/stack.h"

namespace wexla::comm {
namespace {

using namespace layout;
using vm::data_depth;
using vm::data_pop;

constexpr Addr kCode = 0x5000;
constexpr Addr kText = 0x7000;

// Keeps every write separately, to see how received text is cut into pieces.
struct PieceOutput : Output {
    void write_bytes(const void* data, size_t n) override {
        pieces.emplace_back(static_cast<const char*>(data), n);
    }
    std::string all() const {
        std::string s;
        for (const auto& p : pieces) s += p;
        return s;
    }
    std::vector<std::string> pieces;
};

struct Receive : ::testing::Test {
    Receive() {
        m.out = &screen;
        m.driver = &driver;
        char dir[] = "/tmp/wexla_recv_XXXXXX";
        const char* made = mkdtemp(dir);
        if (!made) ADD_FAILURE() << "cannot make a temporary directory";
        tmpdir = made ? made : "/tmp";
    }
    ~Receive() override {
        comm::comm_state(m).log.close();
        std::remove(log_path().c_str());
        rmdir(tmpdir.c_str());
    }
    std::string log_path() const { return tmpdir + "/capture.log"; }

    // Runs one word with an optional argument pushed first.
    int word(vm::Op op) {
        t.poke(kCode, {t.op(op), t.op(vm::Op::exit)});
        return vm::engine(m, kCode);
    }
    int word(vm::Op op, int arg) {
        t.poke(kCode,
               {t.op(vm::Op::push), arg & 0xFF, (arg >> 8) & 0xFF, t.op(op), t.op(vm::Op::exit)});
        return vm::engine(m, kCode);
    }
    int log(const std::string& name) {
        m.ds.store_string(kText, name);
        return word(vm::Op::log, kText);
    }
    // Drains the driver through receive steps until it reports nothing waiting.
    void drain() {
        while (receive_step(m) != -1) {
        }
    }

    fake::TestMachine t;
    Machine& m = t.m;
    PieceOutput screen;
    fake::FakeDriver driver{&t.clock};
    std::string tmpdir;
};

TEST_F(Receive, NulEndsThePieceAndIsNeitherShownNorLoggedButReturned) {
    driver.feed(std::string("ab\0c", 4));
    std::vector<int> got;
    for (int i = 0; i < 5; ++i) got.push_back(receive_step(m));
    EXPECT_EQ(got, (std::vector<int>{'a', 'b', 0, 'c', -1}));
    EXPECT_EQ(screen.pieces, (std::vector<std::string>{"ab", "c"}));
}

TEST_F(Receive, CharmapIsTheTableTheVariableNames) {
    constexpr Addr kTable = 0x6000;
    m.ds.fill(kTable, 1, 256);
    m.ds.set_byte(kTable + 'x', 0);  // drop x, keep NUL
    m.ds.set_cell(kVarCharmap, kTable);
    driver.feed(std::string("a\0xb", 4));
    drain();
    EXPECT_EQ(screen.pieces, (std::vector<std::string>{std::string("a\0", 2), "b"}));
}

TEST_F(Receive, BackToBackTextGoesOutInPiecesOfAtMost256) {
    driver.feed(std::string(300, 'q'));
    drain();
    ASSERT_EQ(screen.pieces.size(), 2u);
    EXPECT_EQ(screen.pieces[0], std::string(256, 'q'));
    EXPECT_EQ(screen.pieces[1], std::string(44, 'q'));
}

// One machine receiving through its fake driver, byte by byte or in the runs it lends.
struct Receiver {
    Receiver(bool lend, int max_run) {
        m.out = &screen;
        m.driver = &driver;
        driver.max_run = lend ? max_run : 1;
    }
    // Receives until the driver holds nothing, without the poll that finds nothing.
    void take_all() {
        while (size_t held = driver.readiness().buffered) pump(m, held);
    }
    fake::TestMachine t;
    Machine& m = t.m;
    PieceOutput screen;
    fake::FakeDriver driver{&t.clock};
};

TEST(ReceiveRuns, RunsGiveThePiecesAndThePendingTextThatSingleBytesGive) {
    constexpr Addr kTable = 0x6000;
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> pieces;  // after the final poll that finds nothing
    } cases[] = {
        {"300 bytes", std::string(300, 'q'), {std::string(256, 'q'), std::string(44, 'q')}},
        {"NUL inside", std::string("ab\0c", 4), {"ab", "c"}},
        {"dropped byte", "a\x80xb", {"a\x80", "b"}},
        {"dropped byte after a full buffer",
         std::string(256, 'q') + "x" + "r",
         {std::string(256, 'q'), "r"}},
        {"only dropped bytes", "xx", {}},
        {"runs that end in a dropped byte", "abxcdxe", {"ab", "cd", "e"}},
    };
    struct Mode {
        bool lend;
        int max_run;
    } modes[] = {{false, 0}, {true, 1 << 20}, {true, 7}, {true, 3}, {true, 1}};
    // NUL and x dropped.
    auto charmap_drops_x = [&](Receiver& x) {
        x.m.ds.fill(kTable, 1, 256);
        x.m.ds.set_byte(kTable + 'x', 0);
        x.m.ds.set_byte(kTable, 0);
        x.m.ds.set_cell(kVarCharmap, kTable);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Receiver one(false, 0);  // byte by byte
        charmap_drops_x(one);
        one.driver.feed(c.input);
        one.take_all();
        for (const Mode& mode : modes) {
            SCOPED_TRACE(testing::Message() << "lend " << mode.lend << " max " << mode.max_run);
            Receiver r(mode.lend, mode.max_run);
            charmap_drops_x(r);
            r.driver.feed(c.input);
            r.take_all();
            // The pending text lies in the data space as the byte-by-byte steps leave it.
            EXPECT_EQ(comm::comm_state(r.m).pending, comm::comm_state(one.m).pending);
            for (int i = 0; i <= 256; ++i)
                ASSERT_EQ(r.m.ds.byte(static_cast<Addr>(kPending + i)),
                          one.m.ds.byte(static_cast<Addr>(kPending + i)))
                    << "at " << i;
            EXPECT_EQ(r.screen.pieces, one.screen.pieces);
            EXPECT_EQ(receive_step(r.m), -1);
            EXPECT_EQ(r.screen.pieces, c.pieces);
            EXPECT_EQ(comm::comm_state(r.m).pending, 0);
        }
    }
}

TEST(ReceiveRuns, CharmapThatWrapsRoundTheDataSpaceIsReadAsSingleStepsReadIt) {
    // The table at 0xFF80: the entries of 0x80 and above lie at 0x0000 and after.
    auto setup = [](Receiver& r) {
        for (int i = 0; i < 256; ++i) r.m.ds.set_byte(static_cast<Addr>(0xFF80 + i), 1);
        r.m.ds.set_byte(static_cast<Addr>(0xFF80 + 0xC0), 0);
        r.m.ds.set_byte(static_cast<Addr>(0xFF80 + 'x'), 0);
        r.m.ds.set_cell(kVarCharmap, 0xFF80);
        r.driver.feed(
            "ab\xC0"
            "cdxe\xC1");
    };
    Receiver one(false, 0), runs(true, 1 << 20);
    setup(one);
    setup(runs);
    one.take_all();
    runs.take_all();
    EXPECT_EQ(runs.screen.pieces, one.screen.pieces);
    EXPECT_EQ(runs.screen.pieces, (std::vector<std::string>{"ab", "cd"}));
    EXPECT_EQ(comm::comm_state(runs.m).pending, 2);  // e and 0xC1 wait for the next piece
}

TEST(ReceiveRuns, TakingPartOfARunLeavesTheRestForTheNextReceive) {
    Receiver r(true, 1 << 20);
    r.driver.feed("abcdef");
    ASSERT_EQ(pump(r.m, 2).taken, 2u);
    EXPECT_EQ(r.driver.inbound_left(), 4u);
    EXPECT_EQ(receive_step(r.m), 'c');
    EXPECT_EQ(comm::comm_state(r.m).pending, 3);
    EXPECT_TRUE(r.screen.pieces.empty());
}

TEST_F(Receive, ConsoleOffKeepsTheScreenQuietButTheLogGetsTheBytesUnchanged) {
    ASSERT_EQ(log(log_path()), 0);
    m.ds.set_cell(kVarConsole, 0);
    std::string wire("line one\r\nline\ttwo\r\n\x80\xff", 22);
    driver.feed(wire);
    drain();
    flush_output(m);  // as before the program blocks
    EXPECT_TRUE(screen.pieces.empty());
    EXPECT_EQ(fake::read_file(log_path()), wire);
}

// A driver's notice comes after every byte received before it, on the screen and in the
// log, and on a line of its own.
TEST_F(Receive, PortNoticeFollowsThePendingTextOnALineOfItsOwn) {
    struct Case {
        const char* name;
        std::string received;  // taken by receive steps, not yet shown
        std::string message;   // written to standard error after it
        std::string err;       // what the notice makes of standard error
    } cases[] = {
        {"mid-line", "first\r\nlast", "", "\nwexla: p: port closed\n"},
        {"at a line end", "last\r\n", "", "wexla: p: port closed\n"},
        {"a message after the text", "last", "note\n", "note\nwexla: p: port closed\n"},
        {"a prompt after the text", "last\n", "> ", "> \nwexla: p: port closed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(log_path().c_str());
        ASSERT_EQ(log(log_path()), 0);
        screen.pieces.clear();
        driver.feed(c.received);
        for (size_t i = 0; i < c.received.size(); ++i) receive_step(m);
        t.err.text.clear();
        if (!c.message.empty()) {
            flush_pending(m);
            t.err.write(c.message);
        }
        port_notice(m, "p: port closed");
        EXPECT_EQ(screen.all(), c.received);
        EXPECT_EQ(fake::read_file(log_path()), c.received);
        EXPECT_EQ(t.err.text, c.err);
        close_log(m);
    }
}

TEST_F(Receive, LogAppendsToWhatTheFileHeld) {
    fake::write_file(log_path(), "before\n");
    ASSERT_EQ(log(log_path()), 0);
    driver.feed("after\n");
    drain();
    flush_output(m);
    EXPECT_EQ(fake::read_file(log_path()), "before\nafter\n");
    EXPECT_EQ(m.ds.c_string(kLogname), log_path());
}

TEST_F(Receive, FailedLogWriteClosesTheLogKeepsTheNameAndSystemReopensIt) {
    ASSERT_EQ(log("/dev/full"), 0);
    ASSERT_TRUE(comm::comm_state(m).log.is_open());
    driver.feed("lost to the log");
    EXPECT_EQ(receive_step(m), 'l');
    EXPECT_EQ(t.err.text, "");  // gathered in memory: nothing has failed yet
    // The poll that finds nothing more writes the log out: that write fails, and says so.
    drain();
    EXPECT_EQ(t.err.take(), "\033[33mlogfile write failed\033[m\n");
    EXPECT_EQ(m.var(kFailures), 1);  // counted, so that an unattended run tells the loss
    EXPECT_EQ(screen.all(), "lost to the log");  // the screen had it first
    EXPECT_FALSE(comm::comm_state(m).log.is_open());
    EXPECT_EQ(m.ds.c_string(kLogname), "/dev/full");
    EXPECT_EQ(comm::comm_state(m).pending, 0);

    status_line(m);
    EXPECT_EQ(t.err.take().find("Logging"), std::string::npos);

    reopen_log(m);  // what system does after its command
    EXPECT_TRUE(comm::comm_state(m).log.is_open());
}

TEST_F(Receive, LogWithEmptyOrUnopenableNameLeavesLoggingOff) {
    struct Case {
        std::string name;
        const char* err;
    } cases[] = {
        {"", ""},
        {tmpdir + "/no/such/dir/x.log", ""},
        {std::string(256, 'n'), "log: name too long\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(log(log_path()), 0);
        ASSERT_TRUE(comm::comm_state(m).log.is_open());
        EXPECT_EQ(log(c.name), 0);
        EXPECT_FALSE(comm::comm_state(m).log.is_open());
        EXPECT_EQ(m.ds.byte(kLogname), 0);
        EXPECT_EQ(t.err.take(), c.err);
    }
}

TEST_F(Receive, EndLogClosesAndEmptiesTheNameAfterWritingThePendingText) {
    ASSERT_EQ(log(log_path()), 0);
    driver.feed("last words");
    for (int i = 0; i < 10; ++i) receive_step(m);  // all pending, none written yet
    EXPECT_EQ(fake::read_file(log_path()), "");
    EXPECT_EQ(word(vm::Op::end_log), 0);
    EXPECT_EQ(fake::read_file(log_path()), "last words");
    EXPECT_FALSE(comm::comm_state(m).log.is_open());
    EXPECT_EQ(m.ds.byte(kLogname), 0);
    reopen_log(m);
    EXPECT_FALSE(comm::comm_state(m).log.is_open());
}

TEST_F(Receive, SendSendsTheStringAtOnceAndCsendTheLowByteOfTheCell) {
    m.ds.store_string(kText, "A\x80");
    EXPECT_EQ(word(vm::Op::send, kText), 0);
    EXPECT_EQ(driver.send_calls, 1);  // one piece: it goes to the line as one write
    EXPECT_EQ(word(vm::Op::csend, 0x1234), 0);
    EXPECT_EQ(driver.sent, "A\x80\x34");
    EXPECT_EQ(data_depth(m), 0);
}

TEST_F(Receive, ReceiveReadsOneLine) {
    struct Case {
        std::string input;
        std::string line;
    } cases[] = {
        {"abc\r\n", "abc"},
        {"ab\rc\n", "ab\rc"},
        {"\n", ""},
        {"\r\n", ""},
        {std::string("abc\r\0\n", 6), "abc"},  // a NUL would cut the line: not stored
        {std::string("a\0b\n", 4), "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        driver.feed(c.input);
        EXPECT_EQ(word(vm::Op::receive, 0), 0);
        EXPECT_EQ(data_pop(m), kReceiveLine);
        EXPECT_EQ(m.ds.c_string(kReceiveLine), c.line);
        EXPECT_EQ(driver.inbound_left(), 0u);
    }
}

// Random bytes of every value, lines of every length among them, arriving in runs with gaps:
// receive gives the lines, the screen and the log the bytes, exactly as byte by byte.
TEST(ReceiveLines, RunsGiveTheLinesScreenAndLogOfSingleSteps) {
    std::mt19937 rng(11);
    std::string data;
    while (data.size() < 60000) {
        size_t len = rng() % 400;
        for (size_t i = 0; i < len; ++i) data += static_cast<char>(rng() % 0x100);
        data += rng() % 2 ? "\r\n" : "\n";
    }
    std::vector<size_t> chunks;  // arrival in chunks with a gap between two
    for (size_t at = 0; at < data.size(); at += chunks.back())
        chunks.push_back(std::min(data.size() - at, size_t{1} + rng() % 500));
    struct Result {
        std::vector<std::string> lines, pieces;
        std::string log;
    };
    auto run = [&](bool lend, int max_run) {
        Receiver r(lend, max_run);
        size_t at = 0;
        for (size_t n : chunks) {
            if (at > 0) r.driver.gap();
            r.driver.feed(data.substr(at, n));
            at += n;
        }
        char dir[] = "/tmp/wexla_lines_XXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        std::string log = std::string(dir) + "/capture.log";
        EXPECT_EQ(comm::comm_state(r.m).log.open(r.m.files, log), 0);
        Result out;
        r.t.poke(kCode, {r.t.op(vm::Op::push), 0, 0, r.t.op(vm::Op::receive),
                         r.t.op(vm::Op::exit)});  // 0 receive
        while (r.driver.inbound_left() > 0) {
            EXPECT_EQ(vm::engine(r.m, kCode), 0);
            out.lines.push_back(r.m.ds.c_string(static_cast<Addr>(data_pop(r.m))));
        }
        comm::close_log(r.m);
        out.pieces = r.screen.pieces;
        out.log = fake::read_file(log);
        std::remove(log.c_str());
        rmdir(dir);
        return out;
    };
    Result one = run(false, 0);
    std::string kept;
    for (char c : data)
        if (c != 0) kept += c;
    EXPECT_TRUE(one.log == kept);
    for (int max_run : {1, 100, 1 << 20}) {
        SCOPED_TRACE(max_run);
        Result r = run(true, max_run);
        EXPECT_EQ(r.lines, one.lines);
        EXPECT_EQ(r.pieces, one.pieces);
        EXPECT_TRUE(r.log == one.log);
    }
}

TEST_F(Receive, ReceiveStopsAt256AndTheNextGoesOn) {
    driver.feed(std::string(300, 'x') + "\n");
    word(vm::Op::receive, 0);
    EXPECT_EQ(m.ds.c_string(static_cast<Addr>(data_pop(m))), std::string(256, 'x'));
    word(vm::Op::receive, 0);
    EXPECT_EQ(m.ds.c_string(static_cast<Addr>(data_pop(m))), std::string(44, 'x'));
}

TEST_F(Receive, ReceiveTimeOutRunsBetweenBytes) {
    // Nothing arrives: 0 after five seconds, spent blocked in the waiter, not spinning.
    word(vm::Op::receive, 5);
    EXPECT_EQ(data_pop(m), 0);
    EXPECT_EQ(t.clock.monotonic_ms(), 5000);
    EXPECT_LE(t.waiter.waits, 6);

    // A byte every four seconds keeps a five-second receive going.
    int64_t start = t.clock.monotonic_ms();
    for (int i = 1; i <= 3; ++i) driver.feed_at(start + 4000 * i, "y");
    driver.feed_at(start + 13000, "\n");
    word(vm::Op::receive, 5);
    EXPECT_EQ(m.ds.c_string(static_cast<Addr>(data_pop(m))), "yyy");

    // A gap of six seconds ends it; what came before was shown all the same.
    drain();  // the line feed that ended the last line is still pending
    start = t.clock.monotonic_ms();
    driver.feed_at(start + 1000, "zz");
    driver.feed_at(start + 8000, "\n");
    screen.pieces.clear();
    word(vm::Op::receive, 5);
    EXPECT_EQ(data_pop(m), 0);
    EXPECT_EQ(screen.all(), "zz");
    EXPECT_EQ(t.clock.monotonic_ms(), start + 6000);

    // A negative time-out has passed at the first poll that finds nothing.
    start = t.clock.monotonic_ms();
    word(vm::Op::receive, -1);
    EXPECT_EQ(data_pop(m), 0);
    EXPECT_EQ(t.clock.monotonic_ms(), start);
}

TEST_F(Receive, ReceiveWithoutTimeOutGivesZeroOnceTheFarEndHasGone) {
    // Without the rule the second receive would sleep for ever: after a while a line end
    // comes from nowhere, so that such a run ends (with the wrong result).
    struct Bounded : fake::FakeWaiter {
        Bounded(fake::FakeClock& c, fake::FakeDriver& d) : FakeWaiter(c), d(d) {}
        void wait(int ms) override {
            FakeWaiter::wait(ms);
            if (waits == 50) d.feed("\n");
        }
        fake::FakeDriver& d;
    } waiter(t.clock, driver);
    m.waiter = &waiter;
    driver.feed("ab\nc");
    driver.hang_up();
    word(vm::Op::receive, 0);
    EXPECT_EQ(m.ds.c_string(static_cast<Addr>(data_pop(m))), "ab");  // a whole line first
    word(vm::Op::receive, 0);
    EXPECT_EQ(data_pop(m), 0);
    EXPECT_EQ(screen.all(), "ab\nc");
    EXPECT_EQ(waiter.waits, 0);
}

TEST_F(Receive, CreceivePushesEachByteAndMinusOneFlushes) {
    driver.feed("ab");
    word(vm::Op::creceive);
    word(vm::Op::creceive);
    EXPECT_TRUE(screen.pieces.empty());
    word(vm::Op::creceive);
    EXPECT_EQ(data_pop(m), -1);
    EXPECT_EQ(data_pop(m), 'b');
    EXPECT_EQ(data_pop(m), 'a');
    EXPECT_EQ(screen.pieces, (std::vector<std::string>{"ab"}));
}

TEST_F(Receive, StatusLineTexts) {
    struct Case {
        uint16_t line_rate;
        uint32_t bit_rate;
        int charlen, stopbit, parity, flow, editmode;
        const char* want;
    } cases[] = {
        {9600, 0, 8, 1, 0, 2, 0,
         "> Baud=9600 Char=8 Stop=1 Parity=none Flow=hard\n> Editmode=internal editor\n"},
        {0, 115200, 7, 2, 1, 1, 1,
         "> Baud=115200 Char=7 Stop=1.5 Parity=odd Flow=soft\n> Editmode=external editor\n"},
        {40000, 0, 5, 3, 2, 0, 7,
         "> Baud=40000 Char=5 Stop=2 Parity=even Flow=none\n> Editmode=external editor\n"},
        {300, 0, 8, 0, 3, 3, -1,
         "> Baud=300 Char=8 Stop=none Parity=none Flow=internal\n> Editmode=external editor\n"},
        {300, 0, 8, 6, 6, 6, 0,
         "> Baud=300 Char=8 Stop=1.5 Parity=even Flow=hard\n> Editmode=internal editor\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        driver.line.rate = c.line_rate != 0 ? c.line_rate : c.bit_rate;
        driver.line.data_bits = static_cast<uint16_t>(c.charlen);
        driver.line.stop_code = static_cast<uint16_t>(c.stopbit);
        driver.line.parity = static_cast<uint16_t>(c.parity);
        driver.line.flow = static_cast<uint16_t>(c.flow);
        m.ds.set_cell(kVarEditmode, c.editmode);
        EXPECT_EQ(word(vm::Op::status), 0);
        EXPECT_EQ(t.err.take(), c.want);
    }
    ASSERT_EQ(log(log_path()), 0);
    status_line(m);
    EXPECT_NE(t.err.take().find("\n> Logging(" + log_path() + ")\n"), std::string::npos);
}

}  // namespace
}  // namespace wexla::comm
