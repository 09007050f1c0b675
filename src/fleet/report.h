// What a fleet tells about its runs: the line for each finished port, the summary and the
// closing line, TAP, JUnit XML, and the text helpers that make any output safe to show.
#pragma once

#include <string>
#include <vector>

#include "fleet/schedule.h"

namespace wexla::fleet {

/// A finished (or never finished) run as the reports show it.
struct Result {
    std::string name;
    Outcome outcome = Outcome::pending;
    double seconds = 0;
    std::string status;         // "exit 4", "killed by signal 9 (SIGKILL)", "" when none
    double timeout_s = 0;       // the limit, for a run that timed out
    std::string last_message;   // its last line of output, shown safely
    std::string last_messages;  // its last few lines, shown safely
    std::string tail;           // the end of its output, as the bytes came
};

/// The line of output that was written last (the last one that is not blank), made safe to
/// show: escape sequences and other control bytes dropped, at most max_width characters.
std::string last_line(const std::string& output, size_t max_width = 200);
/// The last n non-blank lines of output, each made safe as last_line does, joined by "\n".
std::string last_lines(const std::string& output, size_t n, size_t max_width = 200);
/// One line of text made safe for a terminal: escape sequences and control bytes dropped,
/// bytes that are not UTF-8 shown as '?', cut to max_width characters (0: no limit).
std::string printable(const std::string& line, size_t max_width);

/// "PASS name 3.2 s", "FAIL name exit 4: message", "FAIL name timed out after 30 s: message",
/// "FAIL name interrupted".
std::string finished_line(const Result& r);
/// The failed ports first (each with finished_line), then the passed ones, then the closing
/// line "N passed, M failed" (", K timed out", ", I interrupted" when there are some).
std::string summary(const std::vector<Result>& results);
/// Only the closing line, with its newline.
std::string closing_line(const std::vector<Result>& results);
/// 0 when every run passed, else 1.
int exit_status(const std::vector<Result>& results);

/// TAP: the header and the plan for count tests. The stream is TAP 14 without its new
/// features (subtests, pragmas), and says version 13: TAP 14 harnesses read that, and the
/// prove of Debian 12 (Test::Harness 3.44) refuses a stream that says 14.
std::string tap_header(size_t count);
/// The test point of result number (from 1), with a YAML block for a failure.
std::string tap_point(size_t number, const Result& r);

/// Text as XML character data or an attribute value: markup characters as entities, CR, LF
/// and tab kept (as references inside an attribute), every byte XML cannot carry (other
/// control bytes, bytes that are not UTF-8) written as the text \xHH.
std::string xml_text(const std::string& bytes, bool attribute);

/// A JUnit XML report: one testsuite named suite, one testcase per result with its time, a
/// failure element for each that did not pass, the tail of its output as system-out.
/// timestamp is ISO 8601 (no zone); hostname may be "".
std::string junit_xml(const std::vector<Result>& results, const std::string& suite, double seconds,
                      const std::string& timestamp, const std::string& hostname);

}  // namespace wexla::fleet
