// Tests of the replayed far end on a clock the test moves: gaps, waiting for the program's
// bytes, mismatches, breaks, the end, and settings that change nothing.
#include "platform/posix/replay_port.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "testing/temp_path.h"

namespace wexla::posix {
namespace {

// Builds a ReplayPort from an inline session and drives it as the program would, on a clock that
// moves when a test adds to now, so gaps come out exact to the millisecond without sleeping. The
// tests feed bytes in with send and read them with take, whose peek also makes the port play what
// is due. Reports pile up in said in the order they were made, and faults and gone come from
// status. A test therefore moves now first, then calls take or on_ready, and checks said after
// that.
struct Replay {
    explicit Replay(const std::string& body, const std::string& header = "wexla-session 1") {
        platform::Session s;
        std::string error;
        EXPECT_TRUE(platform::parse_session(header + "\n" + body, &s, &error)) << error;
        port = std::make_unique<ReplayPort>(
            "replay:s.txt", s, [this](const std::string& line) { said.push_back(line); },
            [this] { return now; });
    }
    /// Everything the port has for the program now, through peek and consume.
    std::string take() {
        // peek advances the replay before it returns, so this also says a mismatch still being
        // collected, even when no bytes come back.
        std::span<const uint8_t> run = port->peek();
        // Copied out because the span points into the port's own buffer, which a later advance may
        // clear or grow.
        std::string got(reinterpret_cast<const char*>(run.data()), run.size());
        port->consume(run.size());
        return got;
    }
    /// One byte the port has for the program, or -1.
    int take_byte() {
        std::span<const uint8_t> run = port->peek();
        if (run.empty()) return -1;
        port->consume(1);
        // Still valid after consume, which just moves the read position and leaves the buffer
        // alone.
        return run[0];
    }
    void send(const std::string& bytes) {
        port->send({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    }
    int timer() const { return port->readiness().timeout_ms; }
    // status reports gone only when the port has hung up and its received bytes are all consumed;
    // the port's own gone() turns true at the hang-up itself.
    bool gone() const { return port->status().gone; }
    uint32_t faults() const { return port->status().faults; }

    // Must have its value before the port is built, because the ReplayPort constructor reads the
    // clock to start the first gap.
    int64_t now = 1000;
    std::vector<std::string> said;
    // Declared last so that it is destroyed first, while the clock and the list its callbacks use
    // still exist.
    std::unique_ptr<ReplayPort> port;
};

TEST(ReplayPort, ReceivedEventsComeInOrderAfterTheirGapsCut) {
    Replay r("0.050 recv \"one\"\n10.000 recv \"two\"\n10.000 recv \"three\"\n12.000 end\n");
    // The first event's gap counts from the creation of the port: due at 1000 + 50 = 1050.
    EXPECT_EQ(r.timer(), 50);
    r.now += 49;
    EXPECT_EQ(r.take(), "");
    r.now += 1;
    EXPECT_EQ(r.take_byte(), 'o');
    EXPECT_EQ(r.take(), "ne");
    // This gap runs from 1050, when "one" was due, so "two" is due at 1150. "three" has the same
    // recorded time, a gap of 0, and comes with it.
    EXPECT_EQ(r.timer(), 100);  // 9.95 s cut to 100 ms
    r.now += 100;
    r.port->on_ready(0);
    EXPECT_EQ(r.take(), "twothree");  // no gap between the two
    EXPECT_FALSE(r.gone());
    // The end was recorded 2 s after "three", which is cut to 100 ms as well.
    r.now += 100;
    r.port->on_ready(0);
    EXPECT_TRUE(r.gone());
    EXPECT_EQ(r.said, std::vector<std::string>{"replay:s.txt: port closed: hung up"});
    EXPECT_EQ(r.timer(), -1);
    // Hanging up at the recorded end is reported but is no fault.
    EXPECT_EQ(r.faults(), 0u);
}

TEST(ReplayPort, MaxgapInTheHeaderKeepsRealTime) {
    Replay r("0.500 recv \"a\"\n2.500 recv \"b\"\n2.5 end\n", "wexla-session 1 maxgap=none");
    EXPECT_EQ(r.timer(), 500);
    r.now += 500;
    EXPECT_EQ(r.take(), "a");
    // With no limit the whole 2.5 s - 0.5 s remains; the second replay below cuts its 500 ms to
    // 20.
    EXPECT_EQ(r.timer(), 2000);
    Replay cut("0.500 recv \"a\"\n0.5 end\n", "wexla-session 1 maxgap=20");
    EXPECT_EQ(cut.timer(), 20);
}

TEST(ReplayPort, ASentEventHoldsWhatFollowsUntilTheProgramSendsIt) {
    Replay r(
        "0 recv \"login: \"\n1 send \"guest\\r\"\n1.1 recv \"Password: \"\n2 send \"pw\\r\"\n"
        "2.1 recv \"$ \"\n3 end\n");
    EXPECT_EQ(r.take(), "login: ");
    r.now += 5000;
    EXPECT_EQ(r.take(), "");
    EXPECT_EQ(r.timer(), -1);  // nothing to wake for: it waits for the program
    // A correct beginning is kept as matched and is no mismatch; the event completes when "t\r"
    // brings the count to 6 of 6.
    r.send("gues");
    EXPECT_EQ(r.take(), "");
    r.send("t\r");
    EXPECT_EQ(r.take(), "");  // the gap after the sent event still runs
    // The gap of 1.1 s - 1 s runs from the moment the program completed the send, not from the
    // recorded time, so the 5 s spent waiting do not shorten it.
    r.now += 100;
    EXPECT_EQ(r.take(), "Password: ");
    // Sent ahead of the far end's output: kept, and matched when its event comes.
    r.send("pw\r");
    r.now += 100;
    EXPECT_EQ(r.take(), "$ ");
    r.now += 100;
    r.port->on_ready(0);
    EXPECT_TRUE(r.gone());
    EXPECT_EQ(r.faults(), 0u);
}

TEST(ReplayPort, SomethingElseSentIsSaidOnceCountedAndHangsUp) {
    struct Case {
        const char* body;
        std::string sent;
        bool breaks;  // a break after the bytes
        std::string said;
    } cases[] = {
        // Said as soon as as many bytes came as the event expects.
        {"0 recv \"$ \"\n# a comment\n1 send \"uname\\r\"\n2 end\n", "uptime", false,
         "replay:s.txt: line 4: expected \"uname\\r\", came \"uptime\""},
        // Fewer came: said when the program turns to the port again; the matched part shows.
        {"0 send \"uname\\r\"\n2 end\n", "un\x01", false,
         "replay:s.txt: line 2: expected \"uname\\r\", came \"un\\001\""},
        {"0 break\n2 end\n", "x", false, "replay:s.txt: line 2: expected break, came \"x\""},
        {"0 send \"ab\"\n2 end\n", "a", true,
         "replay:s.txt: line 2: expected \"ab\", came \"a\" break"},
        {"0 recv \"bye\"\n1 end\n", "more", false,
         "replay:s.txt: line 3: expected the end (nothing more), came \"more\""},
    };
    // In the cases that begin with recv, the bytes are sent before that event has played. They
    // wait in the port until take delivers the received text and then compares them with the next
    // event.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Replay r(c.body);
        r.send(c.sent);
        if (c.breaks) r.port->send_break();
        std::string got = r.take();
        // Moves past the end event's time, to show that a replay which hung up on a mismatch does
        // not play the end as well.
        r.now += 1000;
        got += r.take();
        ASSERT_EQ(r.said.size(), 2u);
        EXPECT_EQ(r.said[0], c.said);
        EXPECT_EQ(r.said[1], "replay:s.txt: port closed: hung up");
        EXPECT_EQ(r.faults(), 1u);
        EXPECT_TRUE(r.gone());
        r.send("after");  // nobody listens: no second report
        r.take();
        EXPECT_EQ(r.said.size(), 2u);
        EXPECT_EQ(r.faults(), 1u);
    }
}

TEST(ReplayPort, ReceivedBytesBeforeTheMismatchStayToBeRead) {
    Replay r("0 recv \"prompt$ \"\n0 send \"ok\"\n1 end\n");
    r.take_byte();
    // 'n' already differs from 'o', but the report waits for the second byte, as the event expects
    // two. The port then hangs up with "rompt$ " unread, so status does not say gone yet.
    r.send("no");
    EXPECT_FALSE(r.gone());
    EXPECT_EQ(r.take(), "rompt$ ");
    EXPECT_TRUE(r.gone());
}

TEST(ReplayPort, ABreakIsAnEventOfItsOwn) {
    Replay r("0 send \"a\"\n0 break\n0 recv \"after break\"\n1 end\n");
    r.send("a");
    EXPECT_EQ(r.take(), "");
    // Completing the break lets the replay go on in the same call, and the received event after it
    // has no gap.
    r.port->send_break();
    EXPECT_EQ(r.take(), "after break");
    EXPECT_EQ(r.faults(), 0u);
}

TEST(ReplayPort, AMismatchNotSaidYetIsSaidWhenThePortCloses) {
    Replay r("0 send \"long command\"\n1 end\n");
    // Five bytes of the expected twelve, so the mismatch is found at the first byte but is still
    // being collected.
    r.send("short");
    EXPECT_TRUE(r.said.empty());
    r.port->on_ready(Readiness::kClosing);
    EXPECT_EQ(r.said.at(0), "replay:s.txt: line 2: expected \"long command\", came \"short\"");
    EXPECT_EQ(r.faults(), 1u);
}

TEST(ReplayPort, ARecordedSendNotWhollyMadeByTheEndIsAMismatch) {
    struct Case {
        const char* body;
        std::string sent;
        std::string said;  // "" when all was made
    } cases[] = {
        {"0 recv \"$ \"\n0 send \"uname\\r\"\n0 recv \"Linux\\r\\n\"\n1 end\n", "una",
         "replay:s.txt: line 3: expected \"uname\\r\", came \"una\""},
        {"0 recv \"$ \"\n0 send \"uname\\r\"\n1 end\n", "",
         "replay:s.txt: line 3: expected \"uname\\r\", came nothing"},
        {"0 send \"a\"\n0 break\n1 end\n", "a",
         "replay:s.txt: line 3: expected break, came nothing"},
        {"0 recv \"$ \"\n0 send \"uname\\r\"\n1 end\n", "uname\r", ""},
        // Ended before the far end said all: nothing was asked of the program yet.
        {"0 recv \"$ \"\n5 recv \"later\"\n1 end\n", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        Replay r(c.body);
        r.take();
        r.send(c.sent);
        // Playing on with "una" sent changes nothing: a partial send becomes a mismatch when the
        // port closes, not before.
        r.take();
        r.port->on_ready(Readiness::kClosing);
        // Closing before a received event or the end has played is no fault; what counts is a send
        // or break still owed at the cursor.
        if (c.said.empty()) {
            EXPECT_TRUE(r.said.empty());
            EXPECT_EQ(r.faults(), 0u);
            continue;
        }
        ASSERT_FALSE(r.said.empty());
        EXPECT_EQ(r.said[0], c.said);
        EXPECT_EQ(r.faults(), 1u);
    }
}

TEST(ReplayPort, WhatIsSentAfterTheEndIsAMismatchToo) {
    // The same extra command, before the end event and after it, is said alike.
    for (bool after : {false, true}) {
        SCOPED_TRACE(after);
        Replay r("0 recv \"bye\\r\\n\"\n0.050 end\n");
        EXPECT_EQ(r.take(), "bye\r\n");
        if (after) {
            r.now += 50;
            r.port->on_ready(0);
            ASSERT_TRUE(r.gone());
        }
        r.send("date\r");
        r.now += 50;
        r.port->on_ready(0);
        r.port->on_ready(Readiness::kClosing);
        ASSERT_FALSE(r.said.empty());
        // When the end has already played, its hang-up line comes first and the mismatch second.
        // Otherwise the mismatch comes first and causes the hang-up.
        EXPECT_EQ(r.said[after ? 1 : 0],
                  "replay:s.txt: line 3: expected the end (nothing more), came \"date\\r\"");
        EXPECT_EQ(r.faults(), 1u);
        // Said once: more after it is not said again.
        r.send("more");
        r.port->send_break();
        r.port->on_ready(0);
        r.port->on_ready(Readiness::kClosing);
        EXPECT_EQ(r.faults(), 1u);
        EXPECT_EQ(r.said.size(), 2u);
    }
}

TEST(ReplayPort, ASecretIsComparedButNeverShown) {
    const char* body =
        "0 recv \"Password: \"\n0 send secret \"hunter2\\r\"\n0 recv \"$ \"\n1 end\n";
    {
        Replay r(body);
        r.take();
        r.send("hunter2\r");
        EXPECT_EQ(r.take(), "$ ");
        EXPECT_EQ(r.faults(), 0u);
    }
    struct Case {
        std::string sent;
        std::string said;
    } cases[] = {
        {"hunter3\r",
         "replay:s.txt: line 3: expected a secret of 8 bytes, came 8 bytes (not shown)"},
        {"hunt", "replay:s.txt: line 3: expected a secret of 8 bytes, came 4 bytes (not shown)"},
        {"", "replay:s.txt: line 3: expected a secret of 8 bytes, came nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        Replay r(body);
        r.take();
        r.send(c.sent);
        r.port->on_ready(Readiness::kClosing);
        ASSERT_FALSE(r.said.empty());
        EXPECT_EQ(r.said[0], c.said);
        // The real secret and the wrong ones sent both begin with "hunt", so this catches a leak
        // of either side.
        for (const std::string& line : r.said) EXPECT_EQ(line.find("hunt"), std::string::npos);
        EXPECT_EQ(r.faults(), 1u);
    }
}

// A secret kept as a check, as record writes it: compared once as many bytes came, never
// shown; what follows it plays only once it matched.
TEST(ReplayPort, ASecretKeptAsACheckIsComparedWhenWhole) {
    // The text stays empty and the check is filled in, which is what makes the port compare by
    // check instead of byte by byte.
    platform::SessionEvent kept{platform::SessionEvent::Kind::Send, 0, "", 0};
    kept.secret = true;
    kept.check = platform::make_secret_check("hunter2\r", 10);
    const std::string body =
        "0 recv \"Password: \"\n" + platform::format_session_event(kept) + "0 recv \"$ \"\n1 end\n";
    {
        Replay r(body);
        r.take();
        // Six of eight bytes cannot be tested against the check, so they stay unmatched in the
        // port without a report.
        r.send("hunter");
        EXPECT_EQ(r.take(), "");  // not whole yet: the far end waits
        EXPECT_TRUE(r.said.empty());
        r.send("2\r");
        EXPECT_EQ(r.take(), "$ ");
        EXPECT_EQ(r.faults(), 0u);
    }
    struct Case {
        std::string sent;
        bool breaks;
        std::string said;
    } cases[] = {
        {"hunter3\r", false,
         "replay:s.txt: line 3: expected a secret of 8 bytes, came 8 bytes (not shown)"},
        {"hunt", true,
         "replay:s.txt: line 3: expected a secret of 8 bytes, came 4 bytes and break (not shown)"},
        {"hunt", false,
         "replay:s.txt: line 3: expected a secret of 8 bytes, came 4 bytes (not shown)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        Replay r(body);
        r.take();
        r.send(c.sent);
        // A break cannot be part of a secret, so it ends the wait at once, although just four
        // bytes came.
        if (c.breaks) r.port->send_break();
        r.port->on_ready(Readiness::kClosing);
        ASSERT_FALSE(r.said.empty());
        EXPECT_EQ(r.said[0], c.said);
        EXPECT_EQ(r.faults(), 1u);
    }
}

TEST(ReplayPort, OnlyARegularFileOfBoundedLengthIsRead) {
    std::string error;
    std::string good = fake::write_temp("good.session", "wexla-session 1\n0 end\n");
    EXPECT_NE(ReplayPort::open("replay:" + good, good, &error, {}), nullptr) << error;
    // A device that never ends, and a FIFO that nobody writes: refused at once.
    EXPECT_EQ(ReplayPort::open("replay:/dev/zero", "/dev/zero", &error, {}), nullptr);
    EXPECT_EQ(error, "replay:/dev/zero: not a regular file (a session file is one)");
    std::string fifo = fake::temp_path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The port opens without blocking; a plain open for reading would hang here until something
    // opened the FIFO for writing.
    EXPECT_EQ(ReplayPort::open("replay:f", fifo, &error, {}), nullptr);
    EXPECT_EQ(error, "replay:f: not a regular file (a session file is one)");
    ::unlink(fifo.c_str());
    EXPECT_EQ(ReplayPort::open("replay:d", ::testing::TempDir(), &error, {}), nullptr);
    EXPECT_EQ(error, "replay:d: a directory, not a session file");
    std::string big = fake::temp_path("big.session");
    // One byte over the limit of 67108864. The size alone gets it refused, before any of it is
    // read. The test relies on write_temp and temp_path giving the same path for the same name.
    ASSERT_EQ(
        truncate(fake::write_temp("big.session", "wexla-session 1\n").c_str(), (64 << 20) + 1), 0);
    EXPECT_EQ(ReplayPort::open("replay:b", big, &error, {}), nullptr);
    EXPECT_EQ(error, "replay:b: more than 64 MB, too long for a session file");
    ::unlink(big.c_str());
    // The name in a message is shown escaped, as every byte from outside.
    EXPECT_EQ(ReplayPort::open("replay:\x1b[2Jx", "/nonexistent/x", &error, {}), nullptr);
    EXPECT_EQ(error, "replay:\\x1b[2Jx: No such file or directory");
    ::unlink(good.c_str());
}

TEST(ReplayPort, SettingsAreKeptAndChangeNothing) {
    Replay r("0 recv \"x\"\n1 end\n",
             "wexla-session 1 baud=115200 charlen=7 stopbit=3 parity=2 flow=1 dtr=0 rts=1");
    LineSettings b = r.port->settings();
    EXPECT_EQ(b.rate, 115200u);
    EXPECT_EQ(b.data_bits, 7);
    EXPECT_EQ(b.stop_code, 3);
    EXPECT_EQ(b.parity, 2);
    EXPECT_EQ(b.flow, 1);
    EXPECT_FALSE(b.dtr);
    EXPECT_TRUE(b.rts);
    // Starts from the current settings, so fields not changed here keep their header values. A
    // rate of 0 would have kept the old rate.
    LineSettings set = b;
    set.rate = 2400;
    set.flow = 2;
    set.dtr = true;
    r.port->apply(set);
    b = r.port->settings();
    EXPECT_EQ(b.rate, 2400u);
    EXPECT_EQ(b.flow, 2);
    EXPECT_TRUE(b.dtr);
    // The received event still plays as recorded after the change of rate and flow.
    EXPECT_EQ(r.take(), "x");
    EXPECT_TRUE(r.said.empty());
}

}  // namespace
}  // namespace wexla::posix
