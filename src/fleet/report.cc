// The reports: plain lines, TAP and JUnit XML, and the safe forms of a port's output.
#include "fleet/report.h"

#include <cstdio>

namespace wexla::fleet {

namespace {

// Turns Results into plain lines, TAP and JUnit XML, and cleans raw output for showing. Cleaning
// has two forms: printable drops or replaces what a terminal should not get, while xml_text keeps
// a visible trace of each byte XML cannot carry; both rely on utf8_length. last_line and
// last_lines work on raw output through shown_lines, and the report functions take the messages in
// a Result as they are given. why_failed words a failure for all three formats. Nothing is stored
// between calls.
std::string seconds_text(double s, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, s);
    return buf;
}

// The length of the UTF-8 sequence at s[i], 0 when the bytes there are not one.
size_t utf8_length(const std::string& s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
    // 14, so three. A continuation byte such as 0x80 fits no case and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Checked before the loop reads ahead, so a sequence cut off by the end of the string counts
    // as broken.
    if (n == 0 || i + n > s.size()) return 0;
    unsigned long cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d >> 6) != 2) return 0;
        // Each further byte adds six bits: 0xC3 0xA9 starts as 3 and becomes 3 * 64 + 0x29 = 0xE9.
        cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates, and what lies beyond Unicode are not UTF-8.
    static const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    // least[n] is the smallest code point that needs n bytes. 0xC0 0xAF decodes to 0x2F, which is
    // below 0x80 and so refused.
    if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    // XML cannot carry U+FFFE and U+FFFF.
    if (cp == 0xFFFE || cp == 0xFFFF) return 0;
    return n;
}

// The lines of output, the ones with nothing to show left out.
std::vector<std::string> shown_lines(const std::string& output, size_t max_width) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < output.size()) {
        size_t end = output.find('\n', from);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(from, end - from);
        // What a carriage return went back over is written over: the last part shows.
        while (!line.empty() && line.back() == '\r') line.pop_back();
        // The CRs at the end had to go first: with that of a CRLF still there, rfind would find it
        // and leave an empty line. "progress 10%\rprogress 99%\r" gives "progress 99%".
        if (size_t cr = line.rfind('\r'); cr != std::string::npos) line = line.substr(cr + 1);
        std::string shown = printable(line, max_width);
        // Tested after printable, when tabs are spaces and escape sequences are gone, so a line of
        // colour codes alone is left out too.
        if (shown.find_first_not_of(' ') != std::string::npos) lines.push_back(shown);
        from = end + 1;
    }
    return lines;
}

std::string tally(const std::vector<Result>& results) {
    size_t passed = 0, failed = 0, timed_out = 0, interrupted = 0;
    for (const Result& r : results) {
        passed += r.outcome == Outcome::passed;
        timed_out += r.outcome == Outcome::timed_out;
        // A run still pending never finished and counts as interrupted. Timeouts have a count of
        // their own, so "0 failed" does not mean that all passed.
        interrupted += r.outcome == Outcome::interrupted || r.outcome == Outcome::pending;
        failed += r.outcome == Outcome::failed;
    }
    std::string s = std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
    if (timed_out) s += ", " + std::to_string(timed_out) + " timed out";
    if (interrupted) s += ", " + std::to_string(interrupted) + " interrupted";
    return s;
}

// The text of a YAML double-quoted scalar.
std::string yaml_quoted(const std::string& s) {
    std::string out = "\"";
    // The bytes have to be unsigned: where char is signed, those from 0x80 up would be negative
    // and fall under c < 0x20. As it is, they pass unchanged and UTF-8 stays whole.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string why_failed(const Result& r) {
    switch (r.outcome) {
        case Outcome::timed_out: {
            char buf[40];
            // %g drops needless zeros: 30.0 shows as 30, 2.5 as 2.5. The status is not used for a
            // timeout, even when it names a signal.
            std::snprintf(buf, sizeof buf, "timed out after %g s", r.timeout_s);
            return buf;
        }
        case Outcome::interrupted:
        case Outcome::pending:
            return "interrupted";
        default:
            return r.status.empty() ? "failed" : r.status;
    }
}

}  // namespace

// Walks the line once. Only what is put into out adds to width, and the limit is tested between
// characters, so a UTF-8 sequence is never cut in two: three two-byte characters at max_width 2
// give four bytes.
std::string printable(const std::string& line, size_t max_width) {
    std::string out;
    size_t width = 0;
    for (size_t i = 0; i < line.size() && (max_width == 0 || width < max_width);) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == 0x1B) {
            // An escape sequence: CSI (ESC [ ... final byte), OSC (ESC ] ... BEL or ESC \),
            // or ESC and one more byte.
            ++i;
            if (i < line.size() && line[i] == '[') {
                ++i;
                while (i < line.size() && !(line[i] >= 0x40 && line[i] <= 0x7E)) ++i;
                // Steps over the final byte. If none came, i ends at size + 1, which the test of
                // the outer loop takes as the end; the other two branches rely on this as well.
                ++i;
            } else if (i < line.size() && line[i] == ']') {
                while (i < line.size() && line[i] != '\a' &&
                       !(line[i] == 0x1B && i + 1 < line.size() && line[i + 1] == '\\'))
                    ++i;
                // The loop stops at an ESC only when a backslash follows, so two bytes go for that
                // and one for BEL. With neither, the rest of the line is dropped.
                i += i < line.size() && line[i] == 0x1B ? 2 : 1;
            } else {
                ++i;
            }
            continue;
        }
        if (c == '\t') {
            out += ' ';
            ++width;
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) {
            ++i;
            continue;
        }
        size_t n = utf8_length(line, i);
        if (n == 0) {
            out += '?';
            ++i;
        } else if (n > 1 && static_cast<unsigned char>(line[i]) == 0xC2 &&
                   static_cast<unsigned char>(line[i + 1]) < 0xA0) {
            // These are valid UTF-8 and would otherwise pass. U+009B is the one-character form of
            // ESC [, which some terminals obey.
            i += n;  // C1 control characters
            continue;
        } else {
            out.append(line, i, n);
            i += n;
        }
        ++width;
    }
    return out;
}

std::string last_line(const std::string& output, size_t max_width) {
    std::vector<std::string> lines = shown_lines(output, max_width);
    return lines.empty() ? "" : lines.back();
}

std::string last_lines(const std::string& output, size_t n, size_t max_width) {
    std::vector<std::string> lines = shown_lines(output, max_width);
    std::string out;
    // The sizes are compared before subtracting because size_t would wrap below zero. Three lines
    // with n = 2 start at index 1, with n = 10 at 0.
    for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i)
        out += (out.empty() ? "" : "\n") + lines[i];
    return out;
}

std::string finished_line(const Result& r) {
    if (r.outcome == Outcome::passed)
        return "PASS " + r.name + " " + seconds_text(r.seconds, 1) + " s";
    std::string line = "FAIL " + r.name + " " + why_failed(r);
    // The message goes in unchanged, so it must have been through last_line or printable before; a
    // newline in it would break the one-line form.
    if (!r.last_message.empty()) line += ": " + r.last_message;
    return line;
}

std::string closing_line(const std::vector<Result>& results) { return tally(results) + "\n"; }

// Two passes instead of a sort keep the order of the results within each group.
std::string summary(const std::vector<Result>& results) {
    std::string out;
    for (const Result& r : results)
        if (r.outcome != Outcome::passed) out += finished_line(r) + "\n";
    for (const Result& r : results)
        if (r.outcome == Outcome::passed) out += finished_line(r) + "\n";
    return out + closing_line(results);
}

// An empty list gives 0; check_ports is what refuses a fleet without ports.
int exit_status(const std::vector<Result>& results) {
    for (const Result& r : results)
        if (r.outcome != Outcome::passed) return 1;
    return 0;
}

std::string tap_header(size_t count) {
    return "TAP version 13\n1.." + std::to_string(count) + "\n";
}

std::string tap_point(size_t number, const Result& r) {
    bool ok = r.outcome == Outcome::passed;
    // The name is not escaped. TAP reads # as the start of a directive, and a name that passed
    // bad_name holds neither that nor a newline.
    std::string out =
        std::string(ok ? "ok " : "not ok ") + std::to_string(number) + " - " + r.name + "\n";
    out += "  ---\n";
    // Adding 0.5 before the cast rounds to the nearest: 3.2106 s gives 3211, not 3210.
    out += "  duration_ms: " + std::to_string(static_cast<long>(r.seconds * 1000 + 0.5)) + "\n";
    if (!ok) {
        out += "  message: " + yaml_quoted(why_failed(r)) + "\n";
        if (!r.last_message.empty()) out += "  last: " + yaml_quoted(r.last_message) + "\n";
    }
    out += "  ...\n";
    return out;
}

std::string xml_text(const std::string& bytes, bool attribute) {
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // continue inside the switch goes on with the for loop, so only bytes without a case reach
        // the code below it.
        switch (c) {
            case '&':
                out += "&amp;";
                ++i;
                continue;
            case '<':
                out += "&lt;";
                ++i;
                continue;
            case '>':
                // Bare ]]> is not allowed in character data, and writing every > as an entity
                // rules it out.
                out += "&gt;";
                ++i;
                continue;
            case '"':
                out += attribute ? "&quot;" : "\"";
                ++i;
                continue;
            case '\n':
                // An XML parser turns a raw newline or tab in an attribute into a space; a
                // reference survives.
                out += attribute ? "&#10;" : "\n";
                ++i;
                continue;
            case '\r':
                // A reference in both forms, because a parser would read a raw CR as a newline.
                out += "&#13;";
                ++i;
                continue;
            case '\t':
                out += attribute ? "&#9;" : "\t";
                ++i;
                continue;
            default:
                break;
        }
        // utf8_length accepts control bytes as one-byte characters, so they are sorted out first.
        // A broken sequence is written byte by byte: 0xEF 0xBF 0xBE becomes \xEF\xBF\xBE.
        size_t n = c < 0x20 || c == 0x7F ? 0 : utf8_length(bytes, i);
        if (n == 0) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
            ++i;
        } else {
            out.append(bytes, i, n);
            i += n;
        }
    }
    return out;
}

std::string junit_xml(const std::vector<Result>& results, const std::string& suite, double seconds,
                      const std::string& timestamp, const std::string& hostname) {
    size_t failures = 0;
    // Unlike the "failed" of the closing line, this counts timeouts and interrupted runs too, one
    // for each failure element below.
    for (const Result& r : results) failures += r.outcome != Outcome::passed;
    std::string counts = " tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                         std::to_string(failures) + "\" errors=\"0\"";
    // The total is the caller's figure and not a sum over the results, which would come out too
    // high for runs that overlap.
    std::string time = " time=\"" + seconds_text(seconds, 3) + "\"";
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"" + xml_text(suite, true) + "\"" + counts + time + ">\n";
    out += "  <testsuite name=\"" + xml_text(suite, true) + "\"" + counts + " skipped=\"0\"" +
           time + " timestamp=\"" + xml_text(timestamp, true) + "\"";
    if (!hostname.empty()) out += " hostname=\"" + xml_text(hostname, true) + "\"";
    out += ">\n";
    for (const Result& r : results) {
        out += "    <testcase name=\"" + xml_text(r.name, true) + "\" classname=\"" +
               xml_text(suite, true) + "\" time=\"" + seconds_text(r.seconds, 3) + "\">\n";
        if (r.outcome != Outcome::passed) {
            std::string message = why_failed(r);
            if (!r.last_message.empty()) message += ": " + r.last_message;
            // message has the reason and the last line of output, type the reason alone, so
            // failures of one kind share a type.
            out += "      <failure message=\"" + xml_text(message, true) + "\" type=\"" +
                   xml_text(why_failed(r), true) + "\">" + xml_text(r.last_messages, false) +
                   "</failure>\n";
        }
        // The tail is raw output and is written for passed runs too; xml_text is the only cleaning
        // it gets.
        if (!r.tail.empty())
            out += "      <system-out>" + xml_text(r.tail, false) + "</system-out>\n";
        out += "    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

}  // namespace wexla::fleet
