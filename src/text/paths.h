// Path and Shift-JIS helpers: byte classes, separators, directory part and base name.
#pragma once

#include <string>

namespace wexla::text {

inline bool sjis_lead(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
inline bool sjis_trail(unsigned char c) {
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC);
}

/// The class of byte c when the byte before it has class state (-1 before the first byte):
/// the one step of every forward scan over Shift-JIS text.
inline int sjis_step(int state, unsigned char c) {
    if (state == 1) return sjis_trail(c) ? 2 : -1;
    return sjis_lead(c) ? 1 : 0;
}

/// Class of the byte at pos: 0 single-byte, 1 lead byte, 2 trail byte, -1 invalid or at/after
/// the NUL.
int sjis_class(const char* s, size_t pos);
/// Every byte equal to from whose class is 0 becomes to.
void replace_char(std::string& s, char from, char to);
/// A to Z become a to z; double-byte characters are left alone.
void fold_lower(std::string& s);
/// Appends "/" unless the path is empty or ends in "/" or ":".
void add_slash(std::string& path);
/// The directory part: d:/tools/wexla.exe gives d:/tools, /wexla gives /, wexla gives "".
std::string dir_part(const std::string& path);
/// At most 8 bytes of the last component, cut at its first ".".
std::string base_name(const std::string& path);

}  // namespace wexla::text
