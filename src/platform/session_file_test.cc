// Tests of session files: the lines written, every byte through a file, hand edits, and the
// files that are refused with the line at fault.
#include "platform/session_file.h"

#include <gtest/gtest.h>

#include <string>

namespace wexla::platform {
namespace {

using Kind = SessionEvent::Kind;

// Compares whole output lines, so any change of field order, spacing or number format in the
// written form fails here.
TEST(SessionFile, WritesOneEventALine) {
    SessionHeader h;
    h.port = "exec:sh \"host.sh\"";
    h.baud = 115200;
    h.flow = 0;
    // Only port, baud and flow are set above; the other values in this line, from charlen=8 to
    // maxgap=100, are the defaults of SessionHeader, so the test pins those as well.
    EXPECT_EQ(format_session_header(h),
              "wexla-session 1 port=\"exec:sh \\\"host.sh\\\"\" baud=115200 charlen=8 stopbit=1 "
              "parity=0 flow=0 dtr=1 rts=1 maxgap=100\n");
    // A negative gap is written as the word none, not as a number; the parser refuses maxgap=-5.
    h.max_gap_ms = -1;
    EXPECT_NE(format_session_header(h).find(" maxgap=none\n"), std::string::npos);
    // Times are held in milliseconds and written as seconds with three decimals: 1250 becomes
    // 1.250.
    EXPECT_EQ(format_session_event({Kind::Recv, 1250, "login: ", 0}), "1.250 recv \"login: \"\n");
    // The CR is written as a backslash and an r, so data bytes can't end the line the event stands
    // on.
    EXPECT_EQ(format_session_event({Kind::Send, 61005, "guest\r", 0}),
              "61.005 send \"guest\\r\"\n");
    // Small times are padded with zeros: 7 ms is 0.007, since 0.7 would read back as 700 ms. A
    // break carries no bytes, so no quoted string follows.
    EXPECT_EQ(format_session_event({Kind::Break, 7, "", 0}), "0.007 break\n");
    EXPECT_EQ(format_session_event({Kind::End, 90000, "", 0}), "90.000 end\n");
}

TEST(SessionFile, EveryByteAndTheHeaderComeBack) {
    SessionHeader h;
    // The blank and the backslash test the quoting of the port: the blank must not end the
    // setting, and the backslash must not start an escape when read back.
    h.port = "replay:a b\\c";
    h.baud = 300;
    // From here down to max_gap_ms each value differs from the default seen in the first test, so
    // a setting that is lost on the way can't pass unnoticed.
    h.charlen = 7;
    h.stopbit = 3;
    h.parity = 2;
    h.flow = 1;
    h.dtr = 0;
    h.rts = 0;
    h.max_gap_ms = 2500;
    std::string all;
    // The counter is an int because an unsigned byte would never drop below 0 and the loop would
    // not end. The string gets 256 bytes, with NUL, quote, backslash, CR and LF among them.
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
    // ASSERT rather than EXPECT: the lines below index the events, which would be out of range if
    // fewer came back.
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
    // The recv with an empty string counts as an event; the comment lines and the blank line
    // don't.
    ASSERT_EQ(s.events.size(), 6u);
    EXPECT_EQ(s.events[0].ms, 2000);
    // Hex 41 is A and octal 102 is 66, B. A backslash before a letter with no meaning gives the
    // letter itself, and so does \e, which is not read as the escape character.
    EXPECT_EQ(s.events[0].bytes, "ABqe");
    EXPECT_EQ(s.events[0].line, 4);
    EXPECT_EQ(s.events[1].ms, 2500);
    EXPECT_EQ(s.events[1].bytes, "secret\r");
    EXPECT_EQ(s.events[1].line, 6);
    EXPECT_EQ(s.events[2].ms, 3250);
    // 0x95 and the backslash form one Shift-JIS character, so the backslash escapes nothing and
    // the quote after it closes the string.
    EXPECT_EQ(s.events[2].bytes, "\x95\\");
    EXPECT_EQ(s.events[3].ms, 1000);  // a time out of order is allowed: no gap
    // A quote can't be the second byte of a Shift-JIS character, so it closes the string even
    // right after a lead byte.
    EXPECT_EQ(s.events[4].bytes, "x\x95");
    // The last line has no line end, and its event still counts.
    EXPECT_EQ(s.events[5].kind, Kind::End);
}

TEST(SessionFile, ReadsWhatEditorsSave) {
    // A byte-order mark before the header; CR LF and CR alone as line ends, mixed.
    Session s;
    std::string error;
    ASSERT_TRUE(
        parse_session("\xEF\xBB\xBFwexla-session 1 maxgap=0\r\n"
                      "0.1 recv \"hi\\r\\n\"\r"
                      "0.2 send \"x\"\r\n"
                      "\r\n"
                      "0.3 end\r",
                      &s, &error))
        << error;
    // Zero is a gap limit of its own, distinct from none, which reads as -1.
    EXPECT_EQ(s.header.max_gap_ms, 0);
    ASSERT_EQ(s.events.size(), 3u);
    EXPECT_EQ(s.events[0].bytes, "hi\r\n");
    EXPECT_EQ(s.events[1].line, 3);
    EXPECT_EQ(s.events[2].line, 5);
    EXPECT_EQ(s.events[2].kind, Kind::End);
}

TEST(SessionFile, UTF8TextKeepsItsEscapesAndTheHeaderCanNameTheRule) {
    // The check mark ends in 0x93, a Shift-JIS lead byte: read as Shift-JIS the backslash after
    // it would be its second byte.
    const std::string check = "\xE2\x9C\x93";
    // In the file the \r is two characters, a backslash and an r; whether they become one CR
    // depends on the rule the text is read by.
    const std::string line = "1 recv \"ok " + check + "\\r\"\n2 end\n";
    struct Case {
        std::string header, want;
    } cases[] = {
        {"wexla-session 1\n", "ok " + check + "\r"},             // UTF-8 text: read as UTF-8
        {"wexla-session 1 text=utf-8\n", "ok " + check + "\r"},  // named
        {"wexla-session 1 text=shift-jis\n", "ok " + check + "\\r"},
    };
    // The same event bytes are read under each header. In the last case 0x93 takes the backslash
    // as its second byte, so the r stays a plain letter and no CR comes out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        Session s;
        std::string error;
        ASSERT_TRUE(parse_session(c.header + line, &s, &error)) << error;
        EXPECT_EQ(s.events[0].bytes, c.want);
    }
    // Text that is no UTF-8 keeps the Shift-JIS rule without a word in the header, as before.
    Session s;
    std::string error;
    // 0x95 is a UTF-8 continuation byte and can't begin a character, so this text is not valid
    // UTF-8.
    ASSERT_TRUE(parse_session("wexla-session 1\n1 recv \"\x95\\\"\n2 end\n", &s, &error)) << error;
    EXPECT_EQ(s.events[0].bytes, "\x95\\");
    // Under the UTF-8 rule that backslash escapes the quote, so the string runs on.
    EXPECT_FALSE(
        parse_session("wexla-session 1 text=utf-8\n1 recv \"\x95\\\"\n2 end\n", &s, &error));
    EXPECT_EQ(error, "line 2: no closing quote");
}

TEST(SessionFile, ASecretSendIsMarkedAndComesBack) {
    SessionEvent e{Kind::Send, 3100, "demo\r", 0};
    e.secret = true;
    std::string line = format_session_event(e);
    // The word secret only marks the event; in this form the bytes are still written out in full.
    EXPECT_EQ(line, "3.100 send secret \"demo\\r\"\n");
    Session s;
    std::string error;
    ASSERT_TRUE(parse_session("wexla-session 1\n" + line + "3.2 send \"secret\"\n" +
                                  "3.3 send secret\"x\"  # no blank needed\n4 end\n",
                              &s, &error))
        << error;
    ASSERT_EQ(s.events.size(), 4u);
    EXPECT_TRUE(s.events[0].secret);
    EXPECT_EQ(s.events[0].bytes, "demo\r");
    EXPECT_FALSE(s.events[1].secret);  // the word inside the quotes is only text
    EXPECT_EQ(s.events[1].bytes, "secret");
    EXPECT_TRUE(s.events[2].secret);
    // Kept as a check: its length and a salted digest; the same bytes give another salt
    // each time, and the check comes back through a file.
    SessionEvent kept{Kind::Send, 5, "", 0};
    kept.secret = true;
    // 5 is the length of the text with its CR, and the 3 given here is the iteration count that
    // follows pbkdf2-sha256= in the line.
    kept.check = make_secret_check("demo\r", 3);
    EXPECT_NE(kept.check.salt, make_secret_check("demo\r", 3).salt);
    line = format_session_event(kept);
    // Only the start is compared, because the salt and so the digest differ on each run.
    EXPECT_EQ(line.rfind("0.005 send secret len=5 pbkdf2-sha256=3:", 0), 0u) << line;
    EXPECT_EQ(line.find("demo"), std::string::npos);
    ASSERT_TRUE(parse_session("wexla-session 1\n" + line + "1 end\n", &s, &error)) << error;
    EXPECT_TRUE(s.events[0].secret);
    // The session was filled by the parse above, where the first event held the text; an empty
    // string here shows that a new parse replaces the old events.
    EXPECT_EQ(s.events[0].bytes, "");
    EXPECT_EQ(s.events[0].check.digest, kept.check.digest);
    EXPECT_TRUE(secret_matches(s.events[0].check, "demo\r"));
    EXPECT_FALSE(secret_matches(s.events[0].check, "demo"));
    // This guess has the right length, so the digest alone must refuse it; the guess before it is
    // one byte short.
    EXPECT_FALSE(secret_matches(s.events[0].check, "Demo\r"));
    // A SHA-256 digest is 32 bytes, 64 hex digits.
    const std::string digest(64, 'a');
    for (const char* bad :
         {"len=0 pbkdf2-sha256=1:00:", "len=5 sha1=1:00:", "len=5 pbkdf2-sha256=0:00:",
          "len=5 pbkdf2-sha256=1:0g:", "len=5 pbkdf2-sha256=1:00:abcd", "len=x"}) {
        SCOPED_TRACE(bad);
        std::string b = bad;
        // Entries that end in a colon get a digest of full length, so the one part meant to be bad
        // is the only reason for refusal. The entry ending in abcd keeps its short digest.
        if (b.back() == ':') b += digest;
        EXPECT_FALSE(
            parse_session("wexla-session 1\n1 send secret " + b + "\n2 end\n", &s, &error));
        EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
    }
    // Only a send can be secret.
    EXPECT_FALSE(parse_session("wexla-session 1\n1 recv secret \"x\"\n2 end\n", &s, &error));
    EXPECT_EQ(error, "line 2: recv needs a quoted string");
}

TEST(SessionFile, RefusesWhatItCannotReadNamingTheLine) {
    const std::string head = "wexla-session 1\n";
    // The messages are compared whole, so a change of wording in the parser needs the same change
    // here. Escapes are judged by value: \777 is 511, \400 and \x100 are 256, and \x1bA takes the
    // A as a third hex digit and gives 442, all above 255.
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
        // Escapes that name no byte.
        {head + "1 recv \"a\\777\"\n2 end\n",
         "line 2: escape \"\\777\" is more than a byte holds (at most \\377 or \\xff)"},
        {head + "1 send \"\\x100\"\n2 end\n",
         "line 2: escape \"\\x100\" is more than a byte holds (at most \\377 or \\xff)"},
        {head + "1 recv \"\\x1bA\"\n2 end\n",
         "line 2: escape \"\\x1bA\" is more than a byte holds (at most \\377 or \\xff)"},
        {head + "1 recv \"\\xZ\"\n2 end\n", "line 2: escape \"\\xZ\" needs a hex digit after \\x"},
        {"wexla-session 1 port=\"\\400\"\n0 end\n",
         "line 1: port: escape \"\\400\" is more than a byte holds (at most \\377 or \\xff)"},
        {"wexla-session 1 text=latin1\n0 end\n",
         "line 1: bad value \"latin1\" for text (utf-8 or shift-jis)"},
        // What the file holds is quoted escaped: nothing of it reaches the terminal raw.
        {head + "\x1b]0;OWNED\x07 recv \"x\"\n",
         "line 2: bad time \"\\x1b]0;OWNED\\x07\" (seconds, such as 1.250)"},
        {"wexla-session 1 maxgap=0\r0.1\x9b recv \"x\"\n",
         "line 2: bad time \"0.1\\x9b\" (seconds, such as 1.250)"},
        {head + "1 \xc2\x9b"
                "2J \"x\"\n",
         "line 2: unknown event \"\\xc2\\x9b2J\" (use recv, send, break or end)"},
        // Cut short: at a line end, and inside a line.
        {head + "1 recv \"login: \"\n2 send \"guest\\r\"\n",
         "line 3: the file ends before the end event (cut short?)"},
        {head + "1 recv \"login: \"\n2 send \"gue", "line 3: no closing quote"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new session and error string for each case, so nothing left by the case before can
        // make this one pass.
        Session s;
        std::string error;
        EXPECT_FALSE(parse_session(c.text, &s, &error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace wexla::platform
