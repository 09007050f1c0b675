// The ports file: lines of words, quoted words, comments; names and keys checked.
#include "fleet/ports.h"

#include <map>

namespace wexla::fleet {

namespace {

// Turns the text of a ports file into Port records, and Port records back into lines.
// read_ports_file cuts the text at newlines, split_words takes off quotes and comments, and
// bad_name and bad_key judge the words; ports_line goes the other way through quoted. A check
// answers either with a bool and *error or with a string that is empty when nothing is wrong.
// Names are compared with each other only in check_ports, so with several files it has to run
// after the last one is read.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits a line into words. A word beginning with # ends the line. False with *why when a
// quote is not closed.
bool split_words(const std::string& line, std::vector<std::string>* words, std::string* why) {
    size_t i = 0;
    for (;;) {
        while (i < line.size() && blank(line[i])) ++i;
        if (i == line.size() || line[i] == '#') return true;
        std::string word;
        while (i < line.size() && !blank(line[i])) {
            char c = line[i];
            if (c == '\'' || c == '"') {
                size_t close = i + 1;
                std::string inside;
                for (; close < line.size() && line[close] != c; ++close) {
                    if (c == '"' && line[close] == '\\' && close + 1 < line.size() &&
                        (line[close + 1] == '"' || line[close + 1] == '\\'))
                        ++close;
                    inside += line[close];
                }
                if (close >= line.size()) {
                    *why = std::string("no closing ") + c;
                    return false;
                }
                word += inside;
                i = close + 1;
            } else {
                word += c;
                ++i;
            }
        }
        // The word may be empty here: '' is pushed as a word, which is how an empty name or port
        // gets as far as its own error.
        words->push_back(word);
    }
}

}  // namespace

std::string bad_name(const std::string& name) {
    if (name.empty()) return "an empty name";
    if (name.size() > 100) return "a name longer than 100 bytes";
    // This also keeps out "." and "..", which as directory names would mean an existing directory.
    if (name[0] == '.' || name[0] == '-')
        return "a name beginning with '" + name.substr(0, 1) + "'";
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-' || c == '@';
        if (!ok)
            return "the name \"" + name + "\" has a character other than letters, digits, .-_@";
    }
    return "";
}

std::string bad_key(const std::string& key) {
    if (key.empty()) return "an empty variable name";
    if (key[0] >= '0' && key[0] <= '9') return "the variable name " + key + " begins with a digit";
    for (char c : key) {
        bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            return "the variable name " + key + " has a character other than letters, digits, _";
    }
    // The match is exact and case counts, so WEXLA_PORT2 passes.
    if (key == "WEXLA_PORT" || key == "WEXLA_FLEET_NAME")
        return key + " is set by the fleet itself";
    return "";
}

bool read_ports_file(const std::string& text, const std::string& file, std::vector<Port>* out,
                     std::string* error) {
    std::vector<Port> read;
    size_t from = 0;
    // The count goes up in the loop header, so lines left by continue are counted too and
    // FILE:LINE matches the file.
    for (int number = 1; from < text.size(); ++number) {
        size_t end = text.find('\n', from);
        std::string line = text.substr(from, end == std::string::npos ? end : end - from);
        from = end == std::string::npos ? text.size() : end + 1;
        std::string where = file + ":" + std::to_string(number);
        auto fail = [&](const std::string& why) {
            *error = where + ": " + why;
            return false;
        };
        // A std::string can hold a NUL, but a C string ends at it, so a path or an environment
        // entry would be cut short there.
        if (line.find('\0') != std::string::npos) return fail("a NUL byte");
        std::vector<std::string> words;
        std::string why;
        if (!split_words(line, &words, &why)) return fail(why);
        if (words.empty()) continue;
        if (words.size() < 2)
            return fail("a port needs a name and a port: NAME PORT [KEY=VALUE ...]");
        Port p;
        p.name = words[0];
        p.port = words[1];
        p.origin = where;
        if (std::string bad = bad_name(p.name); !bad.empty()) return fail(bad);
        if (p.port.empty()) return fail("an empty port for " + p.name);
        for (size_t i = 2; i < words.size(); ++i) {
            // The first = divides, so OPTS=a=b gives the key OPTS and the value a=b. The quotes
            // are gone by now: 'K=a b' reads the same as K='a b'.
            size_t eq = words[i].find('=');
            if (eq == std::string::npos) return fail("\"" + words[i] + "\" is not KEY=VALUE");
            std::string key = words[i].substr(0, eq);
            if (std::string bad = bad_key(key); !bad.empty()) return fail(bad);
            p.env.emplace_back(key, words[i].substr(eq + 1));
        }
        read.push_back(p);
    }
    // Ports reach *out only after every line has passed. A failure leaves it as it was, with what
    // earlier files put there.
    out->insert(out->end(), read.begin(), read.end());
    return true;
}

namespace {

// A word as a ports file writes it: bare when it can be, else in quotes.
std::string quoted(const std::string& word) {
    bool bare = !word.empty() && word[0] != '#';
    for (char c : word) bare = bare && !blank(c) && c != '\'' && c != '"';
    if (bare) return word;
    // Nothing is escaped inside single quotes, so they serve unless the word itself holds one.
    if (word.find('\'') == std::string::npos) return "'" + word + "'";
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// Name and keys are written bare, because bad_name and bad_key let through no character that needs
// quotes. The origin is not written.
std::string ports_line(const Port& p) {
    std::string line = p.name + " " + quoted(p.port);
    for (const auto& [key, value] : p.env) line += " " + key + "=" + quoted(value);
    return line;
}

bool check_ports(const std::vector<Port>& ports, std::string* error) {
    if (ports.empty()) {
        *error = "no ports to run";
        return false;
    }
    std::map<std::string, const Port*> seen;
    for (const Port& p : ports) {
        // emplace keeps the first entry when the name is there already, so it->second is the
        // earlier port that the message points to.
        auto [it, fresh] = seen.emplace(p.name, &p);
        if (!fresh) {
            *error = p.origin + ": the name " + p.name + " is taken already (at " +
                     it->second->origin + ")";
            return false;
        }
    }
    return true;
}

}  // namespace wexla::fleet
