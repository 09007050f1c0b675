// Number formatting and strtol-style conversion, in 32-bit arithmetic.
#include "vm/format.h"

namespace wexla::vm {

char* format_number(char* buf, int32_t v, int base) {
    // The digit loop needs a base of at least 2 to end; bases past 201 would need digit codes
    // above 255. Both count as 10 rather than hang or write codes that cannot be stored.
    if (base < kMinFormatBase || base > kMaxFormatBase) base = 10;
    // 64 bits so that the most negative 32-bit value can be negated.
    int64_t n = v;
    bool negative = n < 0;
    if (negative) n = -n;
    uint8_t digits[32];
    int count = 0;
    while (n > 0) {
        digits[count++] = static_cast<uint8_t>(n % base);
        n /= base;
    }
    char* p = buf;
    if (negative) *p++ = '-';
    while (count > 0) {
        int d = digits[--count];
        *p++ = static_cast<char>(d <= 9 ? 48 + d : 55 + d);
    }
    if (p == buf) *p++ = '0';
    *p = '\0';
    return buf;
}

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/// The value of c as a digit, or 99 when it is none.
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

}  // namespace

int32_t string_to_long(std::string_view s, int base, size_t* used) {
    if (used) *used = 0;
    if (base != 0 && (base < 2 || base > 36)) return 0;
    size_t i = 0;
    while (i < s.size() && is_space(s[i])) ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    auto at = [&](size_t k) { return k < s.size() ? s[k] : '\0'; };
    // "0x" is a prefix only when a hexadecimal digit follows; otherwise the "0" is the number.
    bool hex_prefix =
        at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X') && digit_value(at(i + 2)) < 16;
    if ((base == 0 || base == 16) && hex_prefix) {
        base = 16;
        i += 2;
    } else if (base == 0) {
        base = at(i) == '0' ? 8 : 10;
    }
    // The magnitude saturates just past what 32 bits can hold in either direction.
    constexpr uint64_t kLimit = uint64_t{1} << 31;
    uint64_t magnitude = 0;
    size_t start = i;
    for (; i < s.size() && digit_value(s[i]) < base; ++i) {
        magnitude = magnitude * base + digit_value(s[i]);
        if (magnitude > kLimit) magnitude = kLimit + 1;
    }
    if (i == start) return 0;
    if (used) *used = i;
    if (negative) return magnitude >= kLimit ? INT32_MIN : -static_cast<int32_t>(magnitude);
    return magnitude >= kLimit ? INT32_MAX : static_cast<int32_t>(magnitude);
}

}  // namespace wexla::vm
