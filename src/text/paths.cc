// Path and Shift-JIS helpers.
#include "text/paths.h"

#include <cstring>

namespace wexla::text {

// Works on Shift-JIS text, where 0x5C may be a backslash or the second half of a character. A
// byte's class therefore depends on the bytes before it, and scans that need it start at the first
// byte. Splitting a path needs no classes, since "/" and ":" lie below 0x40, the lowest trail
// byte.
int sjis_class(const char* s, size_t pos) {
    int state = -1;
    for (size_t i = 0; i <= pos; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == 0) return -1;
        state = sjis_step(state, c);
    }
    return state;
}

void replace_char(std::string& s, char from, char to) {
    // One forward scan carries the class along instead of rescanning for every byte.
    int state = -1;
    for (size_t i = 0; i < s.size() && s[i] != 0; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        state = sjis_step(state, c);
        if (state == 0 && s[i] == from) s[i] = to;
    }
}

void fold_lower(std::string& s) {
    for (size_t i = 0; i < s.size() && s[i] != 0; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (sjis_lead(c)) {
            if (i + 1 >= s.size() || s[i + 1] == 0) break;
            ++i;
        } else if (c >= 'A' && c <= 'Z') {
            s[i] = static_cast<char>(c + 32);
        }
    }
}

void add_slash(std::string& path) {
    if (!path.empty() && path.back() != '/' && path.back() != ':') path += '/';
}

std::string dir_part(const std::string& path) {
    long i = -1;
    for (size_t k = 0; k < path.size(); ++k)
        if (path[k] == '/' || path[k] == ':') i = static_cast<long>(k);
    // A root keeps its slash: "d:/wexla.exe" has i = 2 after a colon, so 3 bytes stay. Without a
    // separator, -1 becomes 0, an empty result.
    if (i < 1 || path[i - 1] == ':') ++i;
    return path.substr(0, static_cast<size_t>(i));
}

std::string base_name(const std::string& path) {
    size_t start = 0;
    for (size_t k = 0; k < path.size(); ++k)
        if (path[k] == '/' || path[k] == ':') start = k + 1;
    // The 8-byte cut comes first, so a dot beyond it is not seen.
    std::string out = path.substr(start, 8);
    size_t dot = out.find('.');
    if (dot != std::string::npos) out.resize(dot);
    return out;
}

}  // namespace wexla::text
