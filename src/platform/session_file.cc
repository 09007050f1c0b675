// Writing and reading session files.
#include "platform/session_file.h"

#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "text/digest.h"
#include "text/escape.h"
#include "text/paths.h"

namespace wexla::platform {
namespace {

using Kind = SessionEvent::Kind;

// Writes bytes in the form Line::quoted_string reads back; the port in the header and the bytes of
// recv and send lines both go through here.
std::string quoted(std::string_view bytes) {
    return std::string(1, '"').append(text::escape(bytes)).append(1, '"');
}

// Seconds with exactly three decimals, the form parse_ms reads: 12005 gives "12.005". Expects ms
// to be 0 or more.
std::string format_ms(int64_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return buf;
}

// CR and LF need no mention here, since parse_session cuts the text at them before a Line is made.
bool blank(char c) { return c == ' ' || c == '\t'; }

/// One line of the file being read, with a cursor.
struct Line {
    // A view into the text given to parse_session, as are the words cut from it, so whatever must
    // outlive the parse has to be copied out.
    std::string_view text;
    size_t pos = 0;

    void skip_blanks() {
        while (pos < text.size() && blank(text[pos])) ++pos;
    }
    /// Nothing but blanks and perhaps a comment is left.
    bool at_end() {
        // Moves the cursor as well as testing: parse_header and parse_session rely on it to stand
        // at the next word afterwards. A '#' counts only where a word could begin, so in
        // "baud=9600#x" it belongs to the value.
        skip_blanks();
        return pos == text.size() || text[pos] == '#';
    }
    /// The bytes up to the next blank (or '=' when stop_at_equals).
    std::string_view word(bool stop_at_equals = false) {
        // May be empty, at a blank or at the end of the line; the callers' own checks then refuse
        // it. For "baud=9600" with stop_at_equals it gives "baud" and leaves the cursor on the
        // '='.
        size_t start = pos;
        while (pos < text.size() && !blank(text[pos]) && !(stop_at_equals && text[pos] == '='))
            ++pos;
        return text.substr(start, pos - start);
    }
    /// At a double quote: the decoded bytes up to the closing quote, which is one that no
    /// backslash escapes and, under the Shift-JIS rule, that is not the second byte of a
    /// double-byte character (the classes unescape sees). The rule is the file's when its
    /// header names one, else UTF-8 for a line whose rest is well-formed UTF-8 and Shift-JIS
    /// for any other. False with *error when the line ends first or an escape is wrong.
    bool quoted_string(const std::optional<text::TextRule>& file_rule, std::string* bytes,
                       std::string* error) {
        // Steps over the opening quote, which the caller must already have found at the cursor.
        size_t start = ++pos;
        // The guess looks at the whole rest of the line, a comment after the closing quote
        // included, so a byte there that is not UTF-8 also selects Shift-JIS.
        text::TextRule rule = file_rule                              ? *file_rule
                              : text::valid_utf8(text.substr(start)) ? text::TextRule::kUtf8
                                                                     : text::TextRule::kShiftJis;
        bool sjis = rule == text::TextRule::kShiftJis;
        int state = -1;
        while (pos < text.size()) {
            unsigned char c = static_cast<unsigned char>(text[pos]);
            state = sjis ? text::sjis_step(state, c) : 0;
            // In Shift-JIS a byte 0x5C may be the second half of a character, as in 0x95 0x5C, so
            // a backslash escapes only when it stands as a single byte. In UTF-8 no part of a
            // longer character is below 0x80, and the state stays 0. A backslash that ends the
            // line is not skipped here; the loop then runs out and reports the missing quote.
            if (state == 0 && c == '\\' && pos + 1 < text.size()) {
                // The escaped byte is taken whole; its class still steps the scan.
                if (sjis) state = text::sjis_step(state, static_cast<unsigned char>(text[pos + 1]));
                pos += 2;
                continue;
            }
            if (state != 2 && c == '"') {
                if (!text::unescape_checked(text.substr(start, pos - start), rule, bytes, error))
                    return false;
                ++pos;
                return true;
            }
            ++pos;
        }
        *error = "no closing quote";
        return false;
    }
};

// Takes digits, then perhaps a point and one to three decimals: "12" gives 12000 and "1.5" gives
// 1500. Refuses ".5", "1.", a sign and a fourth decimal; *ms is set only on success.
bool parse_ms(std::string_view s, int64_t* ms) {
    size_t i = 0;
    int64_t whole = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // Tested before the next digit is added, so whole stays at or below 10,000,000,009 and the
        // multiplication by 1000 fits in 64 bits.
        if (whole > 1'000'000'000) return false;
        whole = whole * 10 + (s[i++] - '0');
    }
    if (i == 0) return false;
    int64_t frac = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        int digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 3) {
            frac = frac * 10 + (s[i++] - '0');
            ++digits;
        }
        if (digits == 0) return false;
        // Scales a short fraction to thousandths: the 5 of "1.5" becomes 500.
        for (; digits < 3; ++digits) frac *= 10;
    }
    // Catches whatever stopped the scan early, a fourth decimal included.
    if (i != s.size()) return false;
    *ms = whole * 1000 + frac;
    return true;
}

// Decimal digits only, leading zeros counting towards the ten allowed. Ten digits hold the largest
// 32-bit value, 4294967295, and cannot overflow the 64-bit sum, so one comparison with max at the
// end is enough. *v is left alone on failure.
bool parse_uint(std::string_view s, uint32_t max, uint32_t* v) {
    if (s.empty() || s.size() > 10) return false;
    uint64_t acc = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        acc = acc * 10 + static_cast<uint64_t>(c - '0');
    }
    if (acc > max) return false;
    *v = static_cast<uint32_t>(acc);
    return true;
}

std::string at_line(int n, const std::string& reason) {
    return "line " + std::to_string(n) + ": " + reason;
}

/// The header's settings after the magic.
bool parse_header(Line& l, int n, SessionHeader* h, std::optional<text::TextRule>* rule,
                  std::string* error) {
    // Settings may come in any order and may be left out, which keeps the defaults of
    // SessionHeader. A number given twice takes the later value.
    while (!l.at_end()) {
        std::string key = text::shown(l.word(true));
        if (l.pos >= l.text.size() || l.text[l.pos] != '=') {
            *error = at_line(n, "setting \"" + key + "\" needs a value (" + key + "=...)");
            return false;
        }
        ++l.pos;
        if (key == "port") {
            if (l.pos >= l.text.size() || l.text[l.pos] != '"') {
                *error = at_line(n, "port needs a quoted string");
                return false;
            }
            std::string why;
            // Uses the rule known so far: a text setting decides how port is decoded only when it
            // stands before it on the line. One that comes later still governs the event lines.
            if (!l.quoted_string(*rule, &h->port, &why)) {
                *error = at_line(n, "port: " + why);
                return false;
            }
            continue;
        }
        std::string_view value = l.word();
        if (key == "text") {
            if (value == "utf-8") {
                *rule = text::TextRule::kUtf8;
            } else if (value == "shift-jis") {
                *rule = text::TextRule::kShiftJis;
            } else {
                *error = at_line(
                    n, "bad value \"" + text::shown(value) + "\" for text (utf-8 or shift-jis)");
                return false;
            }
            continue;
        }
        uint32_t v = 0;
        bool ok = true;
        // "none" becomes -1, which format_session_header turns back into "none"; a number may be
        // at most 3,600,000 ms, one hour, so it fits an int.
        if (key == "maxgap") {
            if (value == "none")
                h->max_gap_ms = -1;
            else if ((ok = parse_uint(value, 3'600'000, &v)))
                h->max_gap_ms = static_cast<int>(v);
        } else if (key == "baud") {
            if ((ok = parse_uint(value, 0xFFFFFFFFu, &v))) h->baud = v;
        } else {
            // The remaining settings are all int fields read alike, so a new one needs a row here
            // and a matching piece in format_session_header. The limit of 0xFFFF keeps the cast to
            // int from overflowing.
            int* cell = key == "charlen"   ? &h->charlen
                        : key == "stopbit" ? &h->stopbit
                        : key == "parity"  ? &h->parity
                        : key == "flow"    ? &h->flow
                        : key == "dtr"     ? &h->dtr
                        : key == "rts"     ? &h->rts
                                           : nullptr;
            if (!cell) {
                *error = at_line(n, "unknown setting \"" + key + "\"");
                return false;
            }
            if ((ok = parse_uint(value, 0xFFFF, &v))) *cell = static_cast<int>(v);
        }
        if (!ok) {
            *error = at_line(n, "bad value \"" + text::shown(value) + "\" for " + key);
            return false;
        }
    }
    return true;
}

/// The check of a secret: "len=N pbkdf2-sha256=ROUNDS:SALT:DIGEST", then the end of the line.
bool parse_check(Line& l, int n, SessionEvent::Check* c, std::string* error) {
    const std::string form = " (len=N pbkdf2-sha256=ROUNDS:SALT:DIGEST)";
    std::string_view len = l.word();
    l.skip_blanks();
    std::string_view hash = l.word();
    uint32_t v = 0;
    // Reached for anything unquoted after "secret", such as a password typed without quotes, which
    // is why the message names both forms.
    if (len.substr(0, 4) != "len=" || !parse_uint(len.substr(4), 0xFFFFFF, &v) || v == 0) {
        *error = at_line(n, "a secret needs a quoted string or its check" + form);
        return false;
    }
    c->length = v;
    constexpr std::string_view kKind = "pbkdf2-sha256=";
    // With "pbkdf2-sha256=100000:ab:cd" the prefix has 14 characters, c1 is 20 and c2 is 23. A
    // missing first colon makes c2 npos too, so testing c2 covers both.
    size_t c1 = hash.find(':', kKind.size()),
           c2 = c1 == std::string_view::npos ? c1 : hash.find(':', c1 + 1);
    // The order matters: the prefix and the colons are tested first, because substr throws when
    // its start lies beyond the end of a short word. Zero rounds would mean "no check" to the rest
    // of the code, and an empty digest would leave secret_matches nothing to compare, so both are
    // refused.
    if (hash.substr(0, kKind.size()) != kKind || c2 == std::string_view::npos ||
        !parse_uint(hash.substr(kKind.size(), c1 - kKind.size()), 1'000'000, &c->rounds) ||
        c->rounds == 0 || !text::from_hex(hash.substr(c1 + 1, c2 - c1 - 1), &c->salt) ||
        !text::from_hex(hash.substr(c2 + 1), &c->digest) || c->digest.size() != 32) {
        *error = at_line(n, "bad check of a secret \"" + text::shown(hash) + "\"" + form);
        return false;
    }
    if (!l.at_end()) {
        *error = at_line(n, "unexpected text after the event");
        return false;
    }
    return true;
}

/// One event line.
bool parse_event(Line& l, int n, const std::optional<text::TextRule>& rule, SessionEvent* e,
                 std::string* error) {
    std::string_view time = l.word();
    if (!parse_ms(time, &e->ms)) {
        *error = at_line(n, "bad time \"" + text::shown(time) + "\" (seconds, such as 1.250)");
        return false;
    }
    l.skip_blanks();
    std::string_view what = l.word();
    e->line = n;
    if (what == "recv" || what == "send") {
        e->kind = what == "recv" ? Kind::Recv : Kind::Send;
        l.skip_blanks();
        // "secret" counts as the keyword only before a blank, a quote or the end of the line: send
        // secret"abc" is accepted, while "secretly" falls through to the demand for a quoted
        // string.
        if (e->kind == Kind::Send && l.text.substr(l.pos, 6) == "secret" &&
            (l.pos + 6 == l.text.size() || blank(l.text[l.pos + 6]) || l.text[l.pos + 6] == '"')) {
            e->secret = true;
            l.pos += 6;
            l.skip_blanks();
        }
        // parse_check tests the end of the line itself, hence the direct return. A line that stops
        // after "secret" goes on to the error below.
        if (e->secret && l.pos < l.text.size() && l.text[l.pos] != '"')
            return parse_check(l, n, &e->check, error);
        if (l.pos >= l.text.size() || l.text[l.pos] != '"') {
            *error = at_line(n, std::string(what) + " needs a quoted string");
            return false;
        }
        std::string why;
        if (!l.quoted_string(rule, &e->bytes, &why)) {
            *error = at_line(n, why);
            return false;
        }
    } else if (what == "break") {
        e->kind = Kind::Break;
    } else if (what == "end") {
        e->kind = Kind::End;
    } else {
        *error = at_line(
            n, "unknown event \"" + text::shown(what) + "\" (use recv, send, break or end)");
        return false;
    }
    // Shared by the quoted, break and end forms: only blanks or a comment may follow.
    if (!l.at_end()) {
        *error = at_line(n, "unexpected text after the event");
        return false;
    }
    return true;
}

}  // namespace

// For the written line to be read back, parse_check needs 1 to 1,000,000 rounds, a length of 1 to
// 16,777,215 and the 32-byte digest made here.
SessionEvent::Check make_secret_check(std::string_view bytes, uint32_t rounds) {
    SessionEvent::Check c;
    c.length = bytes.size();
    c.rounds = rounds;
    std::random_device random;
    // A new salt each time gives the same secret a different digest in each event.
    for (int i = 0; i < 16; ++i) c.salt += static_cast<char>(random() & 0xFF);
    c.digest = text::pbkdf2_sha256(bytes, c.salt, rounds, 32);
    return c;
}

bool secret_matches(const SessionEvent::Check& check, std::string_view bytes) {
    // Without a check the answer is false, not true: the caller must then compare with the event's
    // own bytes. The length is tested before the slow derivation.
    if (check.rounds == 0 || bytes.size() != check.length) return false;
    // Asks for as many bytes as the stored digest has, so the loop below stays within both
    // strings.
    std::string d = text::pbkdf2_sha256(bytes, check.salt, check.rounds, check.digest.size());
    unsigned diff = 0;  // every byte compared, whatever the first difference
    for (size_t i = 0; i < d.size(); ++i)
        diff |= static_cast<unsigned char>(d[i] ^ check.digest[i]);
    return diff == 0;
}

// The keys must be those parse_header knows. No text setting is written, so on reading the rule is
// chosen line by line.
std::string format_session_header(const SessionHeader& h) {
    std::string s(kSessionMagic);
    s += " port=" + quoted(h.port);
    s += " baud=" + std::to_string(h.baud);
    s += " charlen=" + std::to_string(h.charlen);
    s += " stopbit=" + std::to_string(h.stopbit);
    s += " parity=" + std::to_string(h.parity);
    s += " flow=" + std::to_string(h.flow);
    s += " dtr=" + std::to_string(h.dtr);
    s += " rts=" + std::to_string(h.rts);
    s += " maxgap=" + (h.max_gap_ms < 0 ? std::string("none") : std::to_string(h.max_gap_ms));
    return s + "\n";
}

std::string format_session_event(const SessionEvent& e) {
    std::string s = format_ms(e.ms);
    switch (e.kind) {
        case Kind::Recv:
            return s + " recv " + quoted(e.bytes) + "\n";
        case Kind::Send:
            // The check goes first even when bytes is filled, as it may be after a replay has
            // matched it, so the secret itself is not written out.
            if (e.secret && e.check.rounds > 0)
                return s + " send secret len=" + std::to_string(e.check.length) +
                       " pbkdf2-sha256=" + std::to_string(e.check.rounds) + ":" +
                       text::to_hex(e.check.salt) + ":" + text::to_hex(e.check.digest) + "\n";
            return s + (e.secret ? " send secret " : " send ") + quoted(e.bytes) + "\n";
        case Kind::Break:
            return s + " break\n";
        case Kind::End:
            break;
    }
    return s + " end\n";
}

// Cuts the text into lines and takes them through three stages: the header, events, and nothing
// but blanks and comments after the end event. Reading stops at the first error, and *out then
// holds what was read before it.
bool parse_session(std::string_view text, Session* out, std::string* error) {
    *out = Session{};
    error->clear();
    // A byte-order mark, as some editors put before UTF-8 text, is no part of the first line.
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    bool have_header = false, ended = false;
    // Empty until the header names a rule; each event line then gets it, or the choice is left to
    // quoted_string.
    std::optional<text::TextRule> rule;
    int n = 0;
    size_t start = 0;
    while (start < text.size()) {
        // A line ends at LF, CR LF or a CR alone.
        size_t stop = text.find_first_of("\r\n", start);
        if (stop == std::string_view::npos) stop = text.size();
        Line l{text.substr(start, stop - start)};
        // When the last line has no line end, this lands one past the size and ends the loop.
        start = stop + 1;
        // CR LF is one line end: in "a\r\nb" stop is 1 and start becomes 3. Otherwise an empty
        // line would be counted and the numbers in messages would drift.
        if (stop + 1 < text.size() && text[stop] == '\r' && text[stop + 1] == '\n') ++start;
        ++n;
        // Comes before the other tests, so comments may stand ahead of the header and after the
        // end event, and they still count in n.
        if (l.at_end()) continue;  // blank or a comment
        if (!have_header) {
            std::string_view magic = l.text.substr(l.pos);
            // The magic must be followed by a blank or the end of the line, so "wexla-session 12"
            // is not taken for version 1.
            if (magic.substr(0, kSessionMagic.size()) != kSessionMagic ||
                (magic.size() > kSessionMagic.size() && !blank(magic[kSessionMagic.size()]))) {
                *error = at_line(n, "not a session file (its first line begins with \"" +
                                        std::string(kSessionMagic) + "\")");
                return false;
            }
            l.pos += kSessionMagic.size();
            if (!parse_header(l, n, &out->header, &rule, error)) return false;
            have_header = true;
            continue;
        }
        if (ended) {
            *error = at_line(n, "event after the end");
            return false;
        }
        SessionEvent e;
        if (!parse_event(l, n, rule, &e, error)) return false;
        ended = e.kind == Kind::End;
        out->events.push_back(std::move(e));
    }
    if (!have_header) {
        *error = at_line(n == 0 ? 1 : n, "not a session file (no header line)");
        return false;
    }
    // Together with the refusal of events after the end, this makes the last event of an accepted
    // session its only End.
    if (!ended) {
        *error = at_line(n, "the file ends before the end event (cut short?)");
        return false;
    }
    return true;
}

}  // namespace wexla::platform
