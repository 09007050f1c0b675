// Backslash escapes in both directions: the decoding the interpreter applies to its string
// literals, and an encoding that decodes back to the same bytes.
#pragma once

#include <string>
#include <string_view>

namespace wexla::text {

/// Decodes the backslash escapes of src: \a \b \f \n \r \t \v, \ and one to three octal
/// digits, \x and any number of hex digits (the low 8 bits count), and \ before any other
/// byte, which stands for that byte. A backslash that is the second byte of a Shift-JIS
/// character is no escape; one at the very end stands for itself.
std::string unescape(std::string_view src);

/// The bytes as printable ASCII that unescape turns back into them: bytes 0x20 to 0x7E stay
/// as they are, except the backslash and the double quote, which get a backslash before
/// them; tab, line feed and carriage return are \t, \n and \r; every other byte is \ and
/// three octal digits.
std::string escape(std::string_view bytes);

/// How raw bytes above 0x7F are read where a backslash or a quote might be part of a
/// character: as Shift-JIS (a backslash may be the second byte of a double-byte character) or
/// as UTF-8 (no byte of a character is below 0x80, so every backslash is one).
enum class TextRule { kShiftJis, kUtf8 };

/// True when bytes is well-formed UTF-8 (ASCII alone is).
bool valid_utf8(std::string_view bytes);

/// As unescape under rule, for text read from a file: an escape whose value does not fit a
/// byte (\777, \x100) and a \x without a hex digit are errors. False with *error naming the
/// escape, as a message shows it.
bool unescape_checked(std::string_view src, TextRule rule, std::string* out, std::string* error);

/// Bytes from outside (a file, the environment, a name) as a message shows them: printable
/// ASCII and well-formed UTF-8 characters as they are; control bytes, DEL, the C1 controls
/// and every byte of no character as \x and two hex digits (ESC is \x1b), so that nothing
/// in a message steers the terminal or starts a line of its own.
std::string shown(std::string_view bytes);

}  // namespace wexla::text
