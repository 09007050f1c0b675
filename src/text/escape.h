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

}  // namespace wexla::text
