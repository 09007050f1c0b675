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

std::string unescape(std::string_view src) {
    size_t len = src.size();
    // The byte classes of the source, in one forward pass: a backslash that is the second
    // byte of a double-byte character is no escape.
    std::vector<int8_t> cls(len);
    int state = -1;
    for (size_t i = 0; i < len; ++i) {
        state = sjis_step(state, static_cast<unsigned char>(src[i]));
        cls[i] = static_cast<int8_t>(state);
    }
    // Past the end reads as NUL, which no escape takes as one of its digits.
    auto at = [&](size_t i) { return i < len ? src[i] : '\0'; };
    std::string out;
    out.reserve(len);
    size_t i = 0;
    while (i < len) {
        char c = src[i];
        if (c != '\\' || cls[i] != 0) {
            out += c;
            ++i;
            continue;
        }
        char e = at(++i);
        unsigned value;
        if (i == len) {
            out += '\\';  // a backslash at the very end stands for itself
            break;
        } else if (e >= '0' && e <= '7') {
            value = 0;
            for (int k = 0; k < 3 && at(i) >= '0' && at(i) <= '7'; ++k)
                value = value * 8 + (at(i++) - '0');
        } else if (e == 'x') {
            ++i;
            uint16_t acc = 0;
            while (hex_digit(at(i))) acc = static_cast<uint16_t>(acc * 16 + digit_value(at(i++)));
            value = acc;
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
        out += static_cast<char>(value & 0xFF);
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
