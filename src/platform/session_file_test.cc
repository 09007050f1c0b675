// Tests of session files: the lines written, every byte through a file, hand edits, and the
// files that are refused with the line at fault.
#include "platform/session_file.h"

#include <gtest/gtest.h>

#include <string>

namespace wexla::platform {
namespace {

using Kind = SessionEvent::Kind;

// Checks the text the formatters write, the way back through parse_session, and the messages for
// text it refuses. The tests work on strings in memory and open no file. Exact lines come first,
// then a round trip shows that writer and reader agree. Hand-written input then covers forms the
// formatters do not produce, and a table of bad texts fixes the messages with their line numbers.
TEST(SessionFile, WritesOneEventALine) {
    SessionHeader h;
    h.port = "exec:sh \"host.sh\"";
    h.baud = 115200;
    h.flow = 0;
    EXPECT_EQ(format_session_header(h),
              "wexla-session 1 port=\"exec:sh \\\"host.sh\\\"\" baud=115200 charlen=8 stopbit=1 "
              "parity=0 flow=0 dtr=1 rts=1 maxgap=100\n");
    h.max_gap_ms = -1;
    EXPECT_NE(format_session_header(h).find(" maxgap=none\n"), std::string::npos);
    EXPECT_EQ(format_session_event({Kind::Recv, 1250, "login: ", 0}), "1.250 recv \"login: \"\n");
    // 61005 ms splits into 61 and 5, and the 5 must come out as 005.
    EXPECT_EQ(format_session_event({Kind::Send, 61005, "guest\r", 0}),
              "61.005 send \"guest\\r\"\n");
    EXPECT_EQ(format_session_event({Kind::Break, 7, "", 0}), "0.007 break\n");
    EXPECT_EQ(format_session_event({Kind::End, 90000, "", 0}), "90.000 end\n");
}

TEST(SessionFile, EveryByteAndTheHeaderComeBack) {
    SessionHeader h;
    h.port = "replay:a b\\c";
    // The settings from here to max_gap_ms differ from the defaults in SessionHeader, so one that
    // got lost on the way would show as a wrong value.
    h.baud = 300;
    h.charlen = 7;
    h.stopbit = 3;
    h.parity = 2;
    h.flow = 1;
    h.dtr = 0;
    h.rts = 0;
    h.max_gap_ms = 2500;
    std::string all;
    // b is an int because the loop ends when it falls below 0. The string includes the quote, the
    // backslash, CR and LF, which would end or garble the event if they were written raw.
    for (int b = 255; b >= 0; --b) all += static_cast<char>(b);
    std::string text = format_session_header(h) + format_session_event({Kind::Recv, 5, all, 0}) +
                       format_session_event({Kind::Send, 6, all, 0}) +
                       format_session_event({Kind::Break, 7, "", 0}) +
                       format_session_event({Kind::End, 8, "", 0});
    Session s;
    std::string error;
    ASSERT_TRUE(parse_session(text, &s, &error)) << error;
    EXPECT_EQ(s.header.port, h.port);
    EXPECT_EQ(s.header.baud, 300u);
    EXPECT_EQ(s.header.charlen, 7);
    EXPECT_EQ(s.header.stopbit, 3);
    EXPECT_EQ(s.header.parity, 2);
    EXPECT_EQ(s.header.flow, 1);
    EXPECT_EQ(s.header.dtr, 0);
    EXPECT_EQ(s.header.rts, 0);
    EXPECT_EQ(s.header.max_gap_ms, 2500);
    // Stops the test when the count is wrong, as the checks below index the vector.
    ASSERT_EQ(s.events.size(), 4u);
    EXPECT_EQ(s.events[0].kind, Kind::Recv);
    EXPECT_EQ(s.events[0].bytes, all);
    EXPECT_EQ(s.events[1].kind, Kind::Send);
    EXPECT_EQ(s.events[1].bytes, all);
    EXPECT_EQ(s.events[1].line, 3);
    EXPECT_EQ(s.events[2].kind, Kind::Break);
    EXPECT_EQ(s.events[3].kind, Kind::End);
    EXPECT_EQ(s.events[3].ms, 8);
}

TEST(SessionFile, ReadsWhatAPersonWrites) {
    // Comments and blank lines anywhere, CR LF line ends, whole or shortened times, escapes
    // of every kind unescape reads, raw Shift-JIS text whose second byte is a backslash.
    std::string text =
        "# recorded at the lab\r\n"
        "\r\n"
        "  wexla-session 1 maxgap=none  # real time\r\n"
        "2 recv \"\\x41\\102\\q\\e\"\r\n"
        "   # the answer, changed by hand\n"
        "2.5 send \"secret\\r\"   # was guest\n"
        "3.25 recv \"\x95\\\"\n"
        "1 recv \"\"\n"
        "3.5 recv \"x\x95\"  # a lead byte alone, then the quote\n"
        "4 end";
    Session s;
    std::string error;
    ASSERT_TRUE(parse_session(text, &s, &error)) << error;
    EXPECT_EQ(s.header.max_gap_ms, -1);
    EXPECT_EQ(s.header.port, "");
    // Ten lines give six events: the two comment lines, the empty line and the header are not
    // events.
    ASSERT_EQ(s.events.size(), 6u);
    EXPECT_EQ(s.events[0].ms, 2000);
    // \x41 is A, \102 is octal for 66, which is B, and a backslash before q or e leaves just the
    // letter.
    EXPECT_EQ(s.events[0].bytes, "ABqe");
    EXPECT_EQ(s.events[0].line, 4);
    EXPECT_EQ(s.events[1].ms, 2500);
    EXPECT_EQ(s.events[1].bytes, "secret\r");
    EXPECT_EQ(s.events[1].line, 6);
    EXPECT_EQ(s.events[2].ms, 3250);
    // 0x95 and the backslash form one Shift-JIS character, so the backslash does not escape the
    // quote after it.
    EXPECT_EQ(s.events[2].bytes, "\x95\\");
    EXPECT_EQ(s.events[3].ms, 1000);  // a time out of order is allowed: no gap
    // A quote cannot be the second byte of a Shift-JIS character, so it closes the string even
    // straight after a lead byte.
    EXPECT_EQ(s.events[4].bytes, "x\x95");
    // The last line has no line feed and is still read.
    EXPECT_EQ(s.events[5].kind, Kind::End);
}

TEST(SessionFile, RefusesWhatItCannotReadNamingTheLine) {
    const std::string head = "wexla-session 1\n";
    struct Case {
        std::string text, error;
    } cases[] = {
        {"", "line 1: not a session file (no header line)"},
        {"# only a comment\n", "line 1: not a session file (no header line)"},
        {"wexla-session 2\n0 end\n",
         "line 1: not a session file (its first line begins with \"wexla-session 1\")"},
        {"0.000 recv \"x\"\n",
         "line 1: not a session file (its first line begins with \"wexla-session 1\")"},
        {"wexla-session 1 speed=9600\n0 end\n", "line 1: unknown setting \"speed\""},
        {"wexla-session 1 baud\n0 end\n", "line 1: setting \"baud\" needs a value (baud=...)"},
        {"wexla-session 1 baud=fast\n0 end\n", "line 1: bad value \"fast\" for baud"},
        {"wexla-session 1 maxgap=-5\n0 end\n", "line 1: bad value \"-5\" for maxgap"},
        {"wexla-session 1 port=exec:x\n0 end\n", "line 1: port needs a quoted string"},
        {head + "1.2.3 recv \"x\"\n0 end\n", "line 2: bad time \"1.2.3\" (seconds, such as 1.250)"},
        {head + "-1 recv \"x\"\n0 end\n", "line 2: bad time \"-1\" (seconds, such as 1.250)"},
        {head + "1.2345 recv \"x\"\n0 end\n",
         "line 2: bad time \"1.2345\" (seconds, such as 1.250)"},
        {head + "1 got \"x\"\n0 end\n",
         "line 2: unknown event \"got\" (use recv, send, break or end)"},
        {head + "1 send x\n0 end\n", "line 2: send needs a quoted string"},
        {head + "1 recv\n0 end\n", "line 2: recv needs a quoted string"},
        {head + "\n1 recv \"abc\\\"\n0 end\n", "line 3: no closing quote"},
        {head + "1 recv \"a\" \"b\"\n0 end\n", "line 2: unexpected text after the event"},
        {head + "1 break now\n0 end\n", "line 2: unexpected text after the event"},
        {head + "1 end\n2 recv \"late\"\n", "line 3: event after the end"},
        // Cut short: at a line end, and inside a line.
        {head + "1 recv \"login: \"\n2 send \"guest\\r\"\n",
         "line 3: the file ends before the end event (cut short?)"},
        {head + "1 recv \"login: \"\n2 send \"gue", "line 3: no closing quote"},
    };
    for (const Case& c : cases) {
        // Shows the text of the failing case, since the cases share the checks below.
        SCOPED_TRACE(c.text);
        Session s;
        std::string error;
        EXPECT_FALSE(parse_session(c.text, &s, &error));
        // Compared in full, so a change to the wording of a message must be made in the table too.
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace wexla::platform
