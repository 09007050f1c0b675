// Backslash escapes: the interpreter's decoding and its inverse.
#include "text/escape.h"

#include <cstdint>
#include <vector>

#include "text/paths.h"

namespace wexla::text {
namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

bool hex_digit(char c) { return digit_value(c) < 16; }

}  // namespace

namespace {

/// The decoding itself. With checked, an escape out of a byte's range or a \x without digits
/// stops it with *error set.
bool decode(std::string_view src, TextRule rule, bool checked, std::string* out,
            std::string* error) {
    size_t len = src.size();
    // The byte classes of the source, in one forward pass: a backslash that is the second
    // byte of a double-byte character is no escape.
    std::vector<int8_t> cls(len, 0);
    if (rule == TextRule::kShiftJis) {
        int state = -1;
        for (size_t i = 0; i < len; ++i) {
            state = sjis_step(state, static_cast<unsigned char>(src[i]));
            cls[i] = static_cast<int8_t>(state);
        }
    }
    // Past the end reads as NUL, which no escape takes as one of its digits.
    auto at = [&](size_t i) { return i < len ? src[i] : '\0'; };
    out->clear();
    out->reserve(len);
    size_t i = 0;
    while (i < len) {
        char c = src[i];
        if (c != '\\' || cls[i] != 0) {
            *out += c;
            ++i;
            continue;
        }
        size_t begin = i;
        char e = at(++i);
        unsigned value;
        if (i == len) {
            *out += '\\';  // a backslash at the very end stands for itself
            break;
        } else if (e >= '0' && e <= '7') {
            value = 0;
            for (int k = 0; k < 3 && at(i) >= '0' && at(i) <= '7'; ++k)
                value = value * 8 + (at(i++) - '0');
        } else if (e == 'x') {
            ++i;
            uint16_t acc = 0;
            bool any = false, big = false;
            while (hex_digit(at(i))) {
                acc = static_cast<uint16_t>(acc * 16 + digit_value(at(i++)));
                big = big || acc > 0xFF;
                any = true;
            }
            if (checked && !any) {
                *error = "escape \"" + shown(src.substr(begin, i - begin + 1)) +
                         "\" needs a hex digit after \\x";
                return false;
            }
            value = checked && big ? 0x100 : acc;
        } else {
            ++i;
            switch (e) {
                case 'a':
                    value = 7;
                    break;
                case 'b':
                    value = 8;
                    break;
                case 'f':
                    value = 12;
                    break;
                case 'n':
                    value = 10;
                    break;
                case 'r':
                    value = 13;
                    break;
                case 't':
                    value = 9;
                    break;
                case 'v':
                    value = 11;
                    break;
                default:
                    value = static_cast<unsigned char>(e);
                    break;
            }
        }
        if (checked && value > 0xFF) {
            *error = "escape \"" + shown(src.substr(begin, i - begin)) +
                     "\" is more than a byte holds (at most \\377 or \\xff)";
            return false;
        }
        *out += static_cast<char>(value & 0xFF);
    }
    return true;
}

/// Length of the well-formed UTF-8 character at the front of s, or 0.
size_t utf8_char(std::string_view s) {
    auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char c = b(0);
    if (c < 0x80) return 1;
    size_t n = c >= 0xC2 && c <= 0xDF   ? 2
               : c >= 0xE0 && c <= 0xEF ? 3
               : c >= 0xF0 && c <= 0xF4 ? 4
                                        : 0;
    if (n == 0 || s.size() < n) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((b(i) & 0xC0) != 0x80) return 0;
    // No overlong form, no surrogate, nothing past U+10FFFF.
    if (c == 0xE0 && b(1) < 0xA0) return 0;
    if (c == 0xED && b(1) > 0x9F) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;
    if (c == 0xF4 && b(1) > 0x8F) return 0;
    return n;
}

}  // namespace

std::string unescape(std::string_view src) {
    std::string out, unused;
    decode(src, TextRule::kShiftJis, false, &out, &unused);
    return out;
}

bool unescape_checked(std::string_view src, TextRule rule, std::string* out, std::string* error) {
    return decode(src, rule, true, out, error);
}

bool valid_utf8(std::string_view bytes) {
    while (!bytes.empty()) {
        size_t n = utf8_char(bytes);
        if (n == 0) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

std::string shown(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        unsigned char c = static_cast<unsigned char>(bytes[0]);
        size_t n = utf8_char(bytes);
        // U+0080 to U+009F are the C1 controls: a terminal may act on them too.
        bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[1]) < 0xA0;
        if ((c >= 0x20 && c < 0x7F) || (n > 1 && !c1)) {
            out.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            continue;
        }
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
        bytes.remove_prefix(1);
    }
    return out;
}

std::string escape(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\':
                out += "\\\\";
                continue;
            case '"':
                out += "\\\"";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            default:
                break;
        }
        if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        } else {
            // Always three digits: the escape ends there whatever follows.
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    return out;
}

}  // namespace wexla::text
