// Tests of the reports: the lines and the summary people read, TAP and JUnit as their parsers
// need them, and output of any bytes made safe for a terminal and for XML.
#include "fleet/report.h"

#include <gtest/gtest.h>

namespace wexla::fleet {
namespace {

// Hands hand-made Results and byte strings to the functions of report.cc and compares the text
// they return, so no port or process is needed. passed and failed build the Results; the tests
// then go through plain lines, TAP, terminal output, XML text and the whole JUnit report. Most
// comparisons are of complete strings, so spacing, order and line ends are part of what is
// checked.
Result passed(const std::string& name, double s) {
    Result r;
    r.name = name;
    r.outcome = Outcome::passed;
    r.seconds = s;
    r.tail = "ok\r\n";
    return r;
}

// timeout_s is set whatever the outcome, so a test would notice if a run that did not time out
// showed it. last goes in without cleaning, which lets escape sequences reach the reports. The
// tail has CRLF line ends like raw output, last_messages plain LF.
Result failed(const std::string& name, Outcome o, const std::string& status,
              const std::string& last) {
    Result r;
    r.name = name;
    r.outcome = o;
    r.seconds = 1.25;
    r.status = status;
    r.timeout_s = 2.5;
    r.last_message = last;
    r.last_messages = "before\n" + last;
    r.tail = "before\r\n" + last + "\r\n";
    return r;
}

TEST(FleetReport, LinesSummaryAndClosingLine) {
    // Passed and other runs alternate, so that the regrouping done by summary can be seen.
    std::vector<Result> all = {
        passed("p1", 3.21),
        failed("f1", Outcome::failed, "exit 4", "(no answer from the host)"),
        passed("p2", 0.04),
        failed("t1", Outcome::timed_out, "killed by signal 15 (SIGTERM)", "login: "),
        failed("i1", Outcome::interrupted, "", ""),
    };
    EXPECT_EQ(finished_line(all[0]), "PASS p1 3.2 s");
    EXPECT_EQ(finished_line(all[1]), "FAIL f1 exit 4: (no answer from the host)");
    // The status about signal 15 must not appear: for a timeout the limit is the reason.
    EXPECT_EQ(finished_line(all[3]), "FAIL t1 timed out after 2.5 s: login: ");
    EXPECT_EQ(finished_line(all[4]), "FAIL i1 interrupted");
    EXPECT_EQ(summary(all),
              "FAIL f1 exit 4: (no answer from the host)\n"
              "FAIL t1 timed out after 2.5 s: login: \n"
              "FAIL i1 interrupted\n"
              "PASS p1 3.2 s\n"
              "PASS p2 0.0 s\n"
              "2 passed, 1 failed, 1 timed out, 1 interrupted\n");
    EXPECT_EQ(exit_status(all), 1);
    std::vector<Result> good = {passed("a", 1), passed("b", 2)};
    EXPECT_EQ(closing_line(good), "2 passed, 0 failed\n");
    EXPECT_EQ(exit_status(good), 0);
    // A timeout alone makes the exit status 1 even though the closing line says 0 failed.
    std::vector<Result> late = {passed("a", 1), failed("t", Outcome::timed_out, "", "")};
    EXPECT_EQ(closing_line(late), "1 passed, 0 failed, 1 timed out\n");
    EXPECT_EQ(exit_status(late), 1);
}

TEST(FleetReport, TapPointsWithTheirDiagnostics) {
    EXPECT_EQ(tap_header(3), "TAP version 13\n1..3\n");
    EXPECT_EQ(tap_point(1, passed("p1", 3.2106)), "ok 1 - p1\n  ---\n  duration_ms: 3211\n  ...\n");
    // Here the ESC is not dropped as printable would do: yaml_quoted writes it as \x1B, and the
    // quotes and the backslash each get a backslash.
    Result f = failed("f1", Outcome::failed, "exit 4", "say \"no\" \\ \x1b[1m");
    EXPECT_EQ(tap_point(2, f),
              "not ok 2 - f1\n  ---\n  duration_ms: 1250\n  message: \"exit 4\"\n"
              "  last: \"say \\\"no\\\" \\\\ \\x1B[1m\"\n  ...\n");
}

TEST(FleetReport, OutputIsShownSafely) {
    // Escape sequences and control bytes go; broken UTF-8 shows as '?'; width counts
    // characters.
    EXPECT_EQ(printable("\x1b[1;31mred\x1b[0m \x1b]0;title\a ok\x07\x01\tx", 0), "red  ok x");
    EXPECT_EQ(printable("caf\xc3\xa9 \xff\xfe end", 0), "caf\xc3\xa9 ?? end");
    EXPECT_EQ(printable("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
    // The literal is in two pieces because a hex escape in C++ takes every hex digit that follows;
    // in one piece, \x9b2 would be read as a single escape.
    EXPECT_EQ(printable("a\xc2\x9b"
                        "2Jb",
                        0),
              "a2Jb")
        << "C1 controls go too";
    // 0xED 0xA0 0x80 would decode to U+D800, a surrogate, and 0xC0 0xAF is a slash in two bytes.
    // Each refused byte gives its own question mark.
    EXPECT_EQ(printable("\xed\xa0\x80|\xc0\xaf", 0), "???|??") << "surrogates and overlong forms";

    // Holds an empty line, a line of spaces and a progress line rewritten after a CR. Three lines
    // are left to show, so asking for 10 gives all three.
    const std::string out = "first\r\nsecond line\r\n\r\n  \r\nprogress 10%\rprogress 99%\r\n";
    EXPECT_EQ(last_line(out), "progress 99%");
    EXPECT_EQ(last_lines(out, 2), "second line\nprogress 99%");
    EXPECT_EQ(last_lines(out, 10), "first\nsecond line\nprogress 99%");
    EXPECT_EQ(last_line("login: "), "login: ") << "a line still being written counts";
    EXPECT_EQ(last_line(""), "");
    EXPECT_EQ(last_line(std::string(300, 'x')).size(), 200u);
}

TEST(FleetReport, XmlTextCarriesAnyByte) {
    std::string all;
    // The bytes come in rising order, so no lead byte is followed by a continuation byte and no
    // valid multi-byte sequence arises by chance.
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    std::string text = xml_text(all, false);
    // Nothing XML 1.0 forbids (nor DEL) is left: no control byte but tab, LF (CR is a
    // reference), no byte that is not part of well-formed UTF-8 (here: every byte from 0x80).
    for (unsigned char c : text) {
        EXPECT_TRUE(c == '\t' || c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
    }
    EXPECT_NE(text.find("\\x00\\x01"), std::string::npos);
    // Tab and LF stay raw since this is not an attribute; their neighbours 0x0B, 0x0C and 0x0E
    // become \xHH text, and CR a reference.
    EXPECT_NE(text.find("\t\n\\x0B\\x0C&#13;\\x0E"), std::string::npos);
    EXPECT_NE(text.find("!\"#$%&amp;'()"), std::string::npos);
    EXPECT_NE(text.find("&lt;=&gt;"), std::string::npos);
    EXPECT_NE(text.find("\\x7F\\x80"), std::string::npos);
    EXPECT_NE(text.find("\\xFF"), std::string::npos);
    // Valid UTF-8 goes through as it is; in an attribute, quotes and line ends are references.
    EXPECT_EQ(xml_text("\xe2\x9c\x93 \xf0\x9f\x98\x80", false), "\xe2\x9c\x93 \xf0\x9f\x98\x80");
    EXPECT_EQ(xml_text("a\"b\nc\td", true), "a&quot;b&#10;c&#9;d");
    EXPECT_EQ(xml_text("\xef\xbf\xbe", false), "\\xEF\\xBF\\xBE") << "U+FFFE is not XML";
}

TEST(FleetReport, JunitHasEveryPortAsATestcase) {
    std::vector<Result> all = {passed("p1", 3.2),
                               failed("f<1>", Outcome::failed, "exit 4", "bad \x1b[1m\"x\"")};
    std::string xml = junit_xml(all, "wexla-fleet", 4.5, "2027-01-02T03:04:05", "lab");
    // The same message appears in both forms: its quotes are &quot; in the attribute and bare in
    // the element text. p1 passed, so it has a system-out but no failure element.
    EXPECT_EQ(xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<testsuites name=\"wexla-fleet\" tests=\"2\" failures=\"1\" errors=\"0\" "
              "time=\"4.500\">\n"
              "  <testsuite name=\"wexla-fleet\" tests=\"2\" failures=\"1\" errors=\"0\" "
              "skipped=\"0\" time=\"4.500\" timestamp=\"2027-01-02T03:04:05\" hostname=\"lab\">\n"
              "    <testcase name=\"p1\" classname=\"wexla-fleet\" time=\"3.200\">\n"
              "      <system-out>ok&#13;\n</system-out>\n"
              "    </testcase>\n"
              "    <testcase name=\"f&lt;1&gt;\" classname=\"wexla-fleet\" time=\"1.250\">\n"
              "      <failure message=\"exit 4: bad \\x1B[1m&quot;x&quot;\" type=\"exit 4\">"
              "before\nbad \\x1B[1m\"x\"</failure>\n"
              "      <system-out>before&#13;\nbad \\x1B[1m\"x\"&#13;\n</system-out>\n"
              "    </testcase>\n"
              "  </testsuite>\n"
              "</testsuites>\n");
}

}  // namespace
}  // namespace wexla::fleet
