// A reader for the YAML of ser2net configurations: lines with their indent, comments taken off,
// blocks found by indent, values folded and unquoted, aliases looked up.
#include "fleet/ser2net_config.h"

#include <map>

namespace wexla::fleet {

namespace {

// Turns the text of a configuration into ports in two passes. Reader::split first cuts it into
// Line records without blanks and comments, then read walks the top-level blocks, each a line of
// indent 0 and the deeper lines after it. A define stores its value under a name for later
// aliases; a connection collects its accepter and enable, and port_of_accepter turns the accepter
// into the port string. Every step returns false once the error is written, and the first failure
// ends the reading. Ports gather in a local vector and reach the caller only when the whole text
// was read.
struct Line {
    int number;
    size_t indent;
    std::string text;  // without indent, comment and trailing blanks
};

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// The line without its comment: a # at its start or after a blank, outside quotes.
std::string strip_comment(const std::string& s) {
    // Holds the quote character that is open, or 0 outside quotes.
    char quote = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Inside double quotes a backslash takes the next character with it, so an escaped quote
        // does not close the string. Single quotes know no such escape.
        if (quote) {
            if (c == quote)
                quote = 0;
            else if (quote == '"' && c == '\\')
                ++i;
        } else if (c == '\'' || c == '"') {
            // A quote opens only where a value or field can begin, so the apostrophe in a word
            // like don't is plain text and a later comment is still cut.
            if (i == 0 || s[i - 1] == ' ' || s[i - 1] == ',' || s[i - 1] == ':') quote = c;
        } else if (c == '#' && (i == 0 || s[i - 1] == ' ' || s[i - 1] == '\t')) {
            return s.substr(0, i);
        }
    }
    return s;
}

class Reader {
  public:
    Reader(const std::string& file, const std::string& host, std::vector<Port>* out,
           std::string* error)
        : file_(file), host_(host), out_(out), error_(error) {}

    // Blocks are handled from top to bottom, which is why an alias can only name a define above
    // it.
    bool read(const std::string& text) {
        if (!split(text)) return false;
        size_t i = 0;
        while (i < lines_.size()) {
            const Line& top = lines_[i];
            if (top.indent != 0) return fail(top, "indented where a top-level key was expected");
            // After the loop, end is one past the last line of the block, so lines i + 1 up to end
            // belong to this key.
            size_t end = i + 1;
            while (end < lines_.size() && lines_[end].indent > 0) ++end;
            // Directives and document markers are not keys and would fail in key_value; they
            // cannot have nested lines either.
            if (top.text[0] == '%' || top.text == "---" || top.text == "...") {
                if (end != i + 1)
                    return fail(lines_[i + 1], "indented where a top-level key was expected");
                i = end;
                continue;
            }
            std::string key, rest;
            if (!key_value(top, &key, &rest)) return false;
            if (key == "connection") {
                if (!connection(i, end, rest)) return false;
            } else if (key == "define") {
                if (!define(i, end, rest)) return false;
            } else if (key == "include") {
                return fail(top, "include is not followed: give each file with --ser2net");
            }
            // Any other key, such as led, only has to have a readable first line; its nested lines
            // are skipped unread.
            i = end;
        }
        return true;
    }

  private:
    bool fail(const Line& line, const std::string& why) {
        *error_ = file_ + ":" + std::to_string(line.number) + ": " + why;
        return false;
    }

    bool split(const std::string& text) {
        size_t from = 0;
        // Each physical line is counted, also those not stored, so that errors give the number an
        // editor shows.
        for (int number = 1; from < text.size(); ++number) {
            size_t end = text.find('\n', from);
            std::string raw = text.substr(from, end == std::string::npos ? end : end - from);
            from = end == std::string::npos ? text.size() : end + 1;
            // Takes off the CR of files with CRLF line ends, which would otherwise stay at the end
            // of the value.
            if (!raw.empty() && raw.back() == '\r') raw.pop_back();
            if (raw.find('\0') != std::string::npos) {
                *error_ = file_ + ":" + std::to_string(number) + ": a NUL byte";
                return false;
            }
            size_t indent = 0;
            while (indent < raw.size() && raw[indent] == ' ') ++indent;
            // Only spaces count as indent. A tab there is refused because its width is undefined,
            // unless the line holds nothing but blanks or a comment.
            if (indent < raw.size() && raw[indent] == '\t') {
                std::string t = trim(strip_comment(raw));
                if (t.empty()) continue;
                *error_ = file_ + ":" + std::to_string(number) + ": a tab in the indent";
                return false;
            }
            std::string t = trim(strip_comment(raw.substr(indent)));
            // Since empty lines are dropped, text is never empty in lines_; the uses of text[0]
            // and text.back() elsewhere rely on it.
            if (t.empty()) continue;
            lines_.push_back({number, indent, t});
        }
        return true;
    }

    // "key: rest" or "key:"; false (with the error) for anything else.
    bool key_value(const Line& line, std::string* key, std::string* rest) {
        // A colon separates only when a blank follows or it ends the line, so a value like
        // input4::scrolllock is not split. With "options:" the key is options and the rest is
        // empty.
        size_t colon = line.text.find(": ");
        if (colon == std::string::npos && line.text.back() == ':') colon = line.text.size() - 1;
        if (colon == std::string::npos || colon == 0 || line.text[0] == '-' ||
            line.text[0] == '{' || line.text[0] == '[')
            return fail(line, "expected KEY: VALUE, found \"" + line.text + "\"");
        *key = trim(line.text.substr(0, colon));
        *rest = trim(line.text.substr(colon + 1));
        return true;
    }

    // A value as ser2net takes it: the first part (after the key) and its continuation lines
    // folded into one with single spaces, then unquoted or looked up when it is an alias.
    bool value(const Line& at, std::string text, std::string* out) {
        // The tag is taken off first so that the checks below see the first character of the value
        // itself.
        if (text.rfind("!!str ", 0) == 0) text = trim(text.substr(6));
        if (!text.empty() && (text[0] == '|' || text[0] == '>')) {
            return fail(at, "block scalars (| and >) are not read here");
        }
        if (!text.empty() && (text[0] == '{' || text[0] == '[')) {
            return fail(at, "flow collections ({ } and [ ]) are not read here");
        }
        // The stored value was already unquoted when it was defined, so it is returned as it is.
        // All the text after the * is taken as the name.
        if (!text.empty() && text[0] == '*') {
            std::string name = text.substr(1);
            auto d = defines_.find(name);
            if (d == defines_.end()) {
                return fail(at, "*" + name + " is not defined before");
            }
            *out = d->second;
            return true;
        }
        if (!text.empty() && (text[0] == '"' || text[0] == '\'')) {
            char q = text[0];
            std::string s;
            size_t i = 1;
            // Leaves i on the closing quote, or at text.size() when there is none, which the check
            // after the loop tells apart.
            for (; i < text.size(); ++i) {
                char c = text[i];
                if (c == q) {
                    // In single quotes a doubled quote stands for one: 'it''s' gives it's.
                    if (q == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
                        s += '\'';
                        ++i;
                        continue;
                    }
                    break;
                }
                if (q == '"' && c == '\\' && i + 1 < text.size()) {
                    char e = text[++i];
                    s += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                    continue;
                }
                s += c;
            }
            if (i >= text.size()) {
                return fail(at, std::string("no closing ") + q);
            }
            if (!trim(text.substr(i + 1)).empty()) {
                return fail(at, "text after the closing quote");
            }
            *out = s;
            return true;
        }
        *out = text;
        return true;
    }

    // The value of the key on lines_[i] with its continuation lines (up to end); false (with
    // the error) when one of them is a key, indented deeper than its siblings.
    bool folded(const std::string& first, size_t i, size_t end, std::string* text) {
        *text = first;
        // The lines are already trimmed, so one space joins them. "telnet(rfc2217)," followed by
        // "tcp,2001" becomes "telnet(rfc2217), tcp,2001", and fields_of later trims the blank. An
        // empty first part, with the value starting on the next line, gets no leading space.
        for (size_t k = i + 1; k < end; ++k) {
            const std::string& t = lines_[k].text;
            if (t.find(": ") != std::string::npos || t.back() == ':')
                return fail(lines_[k], "a key indented deeper than the one before it");
            *text += (text->empty() ? "" : " ") + t;
        }
        return true;
    }

    bool define(size_t i, size_t end, const std::string& rest) {
        const Line& at = lines_[i];
        if (rest.empty() || rest[0] != '&') return fail(at, "define needs &NAME and a value");
        size_t space = rest.find(' ');
        // The name starts after the &, so its length is space - 1: in "&lab1 x" the space is at 5
        // and the name has 4 characters. Without a space it runs to the end, and the value may
        // follow on continuation lines.
        std::string name = rest.substr(1, space == std::string::npos ? space : space - 1);
        if (name.empty()) return fail(at, "define needs &NAME and a value");
        std::string text = space == std::string::npos ? "" : trim(rest.substr(space + 1));
        std::string v, all;
        if (!folded(text, i, end, &all) || !value(at, all, &v)) return false;
        // Defining a name again replaces its value for the lines that follow; ports already built
        // keep the old one.
        defines_[name] = v;
        return true;
    }

    bool connection(size_t i, size_t end, const std::string& rest) {
        const Line& at = lines_[i];
        if (rest.empty() || rest[0] != '&' || rest.size() < 2 ||
            rest.find(' ') != std::string::npos)
            return fail(at, "a connection is named with an anchor: connection: &NAME");
        std::string name = rest.substr(1);
        // bad_name gives the reason as text, and an empty one lets the name pass.
        if (std::string bad = bad_name(name); !bad.empty()) return fail(at, bad);
        if (i + 1 == end) return fail(at, "connection " + name + " has no accepter");
        // The first nested line sets the indent that the other keys of this connection must share.
        size_t indent = lines_[i + 1].indent;
        std::string accepter;
        const Line* accepter_line = nullptr;
        bool enabled = true;
        for (size_t k = i + 1; k < end;) {
            const Line& line = lines_[k];
            // Deeper lines were already skipped with the key above them, so what fails here is a
            // line indented less than the first key.
            if (line.indent != indent)
                return fail(line, "indented unlike the other keys of connection " + name);
            size_t next = k + 1;
            while (next < end && lines_[next].indent > indent) ++next;
            std::string key, text;
            if (!key_value(line, &key, &text)) return false;
            // Other keys, such as options and connector, are passed over with their nested lines,
            // so aliases used there are not looked up.
            if (key == "accepter" || key == "enable") {
                std::string v, all;
                if (!folded(text, k, next, &all) || !value(line, all, &v)) return false;
                if (key == "accepter") {
                    accepter = v;
                    // The pointer stays valid because lines_ no longer grows once split is done.
                    accepter_line = &line;
                } else {
                    if (v == "off" || v == "false" || v == "no")
                        enabled = false;
                    else if (v != "on" && v != "true" && v != "yes")
                        return fail(line, "enable is on or off, not \"" + v + "\"");
                }
            }
            k = next;
        }
        if (!accepter_line) return fail(at, "connection " + name + " has no accepter");
        // Checked before the accepter is parsed: a disabled connection may have an accepter the
        // fleet cannot reach, but it must have one.
        if (!enabled) return true;
        std::string why;
        std::string port = port_of_accepter(accepter, host_, &why);
        // Blames the line of the accepter key, while the port's origin below names the line of the
        // connection.
        if (port.empty()) return fail(*accepter_line, why);
        out_->push_back({name, port, {}, file_ + ":" + std::to_string(at.number)});
        return true;
    }

    // Both are references, so the caller's strings must outlive the Reader.
    const std::string& file_;
    const std::string& host_;
    std::vector<Port>* out_;
    std::string* error_;
    std::vector<Line> lines_;
    std::map<std::string, std::string> defines_;
};

// The fields of an accepter: split at commas outside parentheses, each trimmed.
std::vector<std::string> fields_of(const std::string& accepter) {
    std::vector<std::string> fields;
    std::string field;
    // Commas inside parentheses separate a layer's options, not fields:
    // "telnet(rfc2217,mode=server),tcp,2002" has three fields.
    int depth = 0;
    for (char c : accepter) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0) {
            fields.push_back(trim(field));
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma after it. An empty accepter therefore still gives one empty
    // field.
    fields.push_back(trim(field));
    return fields;
}

// The layer's name without its options: "telnet(rfc2217)" is "telnet".
std::string layer_name(const std::string& field) { return trim(field.substr(0, field.find('('))); }

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// Reads the fields from left to right, with i on the next unread one: an optional telnet layer,
// then tcp, then an optional address family, then [HOST,]PORT.
std::string port_of_accepter(const std::string& accepter, const std::string& host,
                             std::string* why) {
    std::vector<std::string> f = fields_of(accepter);
    size_t i = 0;
    bool telnet = false;
    if (i < f.size() && layer_name(f[i]) == "telnet") {
        telnet = true;
        ++i;
    }
    if (i >= f.size() || layer_name(f[i]) != "tcp") {
        // With "telnet" alone no field is left, so the message names no layer.
        std::string layer = i < f.size() ? layer_name(f[i]) : "";
        *why = "the accepter \"" + accepter + "\" is not telnet or tcp over TCP" +
               (layer.empty() ? std::string() : " (" + layer + ")");
        return "";
    }
    ++i;
    if (i < f.size() && (f[i] == "ipv4" || f[i] == "ipv6" || f[i] == "ipv6n4")) ++i;
    std::string address, port;
    // i never passes f.size(), so the unsigned difference cannot wrap. One field left is the port
    // alone, two are host and port.
    if (f.size() - i == 1) {
        port = f[i];
    } else if (f.size() - i == 2) {
        address = f[i];
        port = f[i + 1];
    } else {
        *why = "the accepter \"" + accepter + "\" has not the form tcp,[HOST,]PORT";
        return "";
    }
    // The order matters: std::stoi sees only one to five digits, so it can neither throw nor
    // overflow. 70000 passes the length check and fails the range.
    if (!all_digits(port) || port.size() > 5 || std::stoi(port) < 1 || std::stoi(port) > 65535) {
        *why = "the accepter \"" + accepter + "\" has no port number from 1 to 65535";
        return "";
    }
    // Replaced before the wildcard check, so a wildcard given as host becomes localhost too.
    if (!host.empty()) address = host;
    if (address.empty() || address == "0.0.0.0" || address == "::" || address == "[::]")
        address = "localhost";
    // A colon in the address means IPv6, which needs brackets to stand apart from the port: ::1
    // with 2004 gives [::1]:2004.
    if (address.find(':') != std::string::npos && address[0] != '[') address = "[" + address + "]";
    return std::string(telnet ? "telnet:" : "tcp:") + address + ":" + port;
}

bool read_ser2net_config(const std::string& text, const std::string& file, const std::string& host,
                         std::vector<Port>* out, std::string* error) {
    // Collected apart so that *out stays untouched when a later line fails.
    std::vector<Port> read;
    Reader reader(file, host, &read, error);
    if (!reader.read(text)) return false;
    out->insert(out->end(), read.begin(), read.end());
    return true;
}

}  // namespace wexla::fleet
