// Number text both ways: the formatter of print and sprint, and strtol's conversion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace wexla::vm {

/// Bytes a format_number buffer needs: a sign, 32 binary digits and the NUL.
constexpr size_t kFormatBufSize = 34;

/// The lowest and highest base format_number works in. Above 36 the digits go on past "Z"
/// through the following character codes; 201 is the last base whose digits all stay within
/// 8-bit codes. A base outside this range (0, 1 and negative bases included) counts as 10.
constexpr int kMinFormatBase = 2;
constexpr int kMaxFormatBase = 201;

/// Writes v in base into buf (kFormatBufSize bytes): "-" for a negative value, then the
/// digits, most significant first, no leading zeros ("0" for zero), then a NUL. Returns buf.
char* format_number(char* buf, int32_t v, int base);

/// The strtol conversion of the number at the start of s, clamped to 32 bits: leading white
/// space, an optional sign, base 0 chooses decimal, "0x" hexadecimal or "0" octal, base 16
/// takes an optional "0x", bases 2 to 36 take letters in either case; any other base, or no
/// digits, gives 0. *used (when given) receives the number of characters consumed, 0 when
/// no number was found.
int32_t string_to_long(std::string_view s, int base, size_t* used = nullptr);

}  // namespace wexla::vm
