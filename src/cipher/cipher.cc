// Encryption and decryption of texts with the two alphabets.
#include "cipher/cipher.h"

#include <vector>

namespace wexla::cipher {

namespace {

// Each of the 64 characters of a must occur exactly once in a and once in b, which leaves b no
// room for others. The code range keeps every character inside the inverse tables, where
// make_inverse indexes without a check.
constexpr bool same_characters(std::string_view a, std::string_view b) {
    if (a.size() != 64 || b.size() != 64) return false;
    for (char c : a) {
        if (c < 48 || c > 122) return false;
        int in_a = 0, in_b = 0;
        for (char d : a) in_a += d == c;
        for (char d : b) in_b += d == c;
        if (in_a != 1 || in_b != 1) return false;
    }
    return a != b;
}
static_assert(same_characters(kAlphabet0, kAlphabet1),
              "the alphabets are two orders of the same 64 distinct characters, codes 48 to 122");

char letter(int alphabet, int index) {
    return (alphabet ? kAlphabet1 : kAlphabet0)[static_cast<size_t>(index & 63)];
}

/// The index of character c in an alphabet; codes outside the tables read nothing and give 0.
int index_of(int alphabet, uint8_t c) {
    if (c < kInverseFirst || c >= kInverseFirst + kInverseSize) return 0;
    return (alphabet ? kInverse1 : kInverse0)[c - kInverseFirst];
}

}  // namespace

void key_xor(uint8_t* bytes, size_t count, std::string_view key) {
    if (key.empty()) return;
    for (size_t i = 0, j = 0; i < count; ++i) {
        bytes[i] ^= static_cast<uint8_t>(key[j]);
        if (++j == key.size()) j = 0;
    }
}

std::string encrypt_text(std::string_view text, std::string_view key) {
    if (text.size() > kMaxPlainText) return {};
    std::vector<uint8_t> keyed(text.begin(), text.end());
    key_xor(keyed.data(), keyed.size(), key);
    int p = 0;
    for (uint8_t c : keyed) p ^= c & 1;
    std::string out;
    out.reserve(1 + 3 * (keyed.size() / 2) + 2);
    // Index 3 or 0 stands for parity 1 or 0, and decrypt_text gets it back from the lowest bit of
    // the index. The parity is that of the keyed bytes, so decoding needs no key until its last
    // step.
    out += letter(0, p ? 3 : 0);
    for (size_t i = 0; i < keyed.size(); i += 2) {
        // The text "a" with no key is 97: parity 1 gives '5', 97 >> 3 = 12 gives 'm' from alphabet
        // 1, and (97 & 7) * 8 = 8 gives 's' from alphabet 0, together "5ms".
        bool lone = i + 1 == keyed.size();
        int c = keyed[i], b = lone ? 0 : keyed[i + 1];
        out += letter(p, c >> 3);
        out += letter(1 - p, (c & 7) * 8 + (b >> 5));
        if (!lone) out += letter(p, b & 31);
        // decrypt_text flips at the same point; a missed flip would read every later group through
        // the wrong alphabets.
        p = 1 - p;
    }
    return out;
}

std::string decrypt_text(std::string_view s, std::string_view key) {
    std::vector<uint8_t> plain;
    if (!s.empty()) {
        int p = index_of(0, static_cast<uint8_t>(s[0])) & 1;
        // Each step sees only characters before the end of s, so nothing past it is read.
        for (size_t i = 1; i + 1 < s.size() && plain.size() < kMaxDecrypted; i += 3) {
            int x = index_of(p, static_cast<uint8_t>(s[i]));
            int y = index_of(1 - p, static_cast<uint8_t>(s[i + 1]));
            // Encrypted text has x below 32. A larger index from other input makes x * 8 exceed a
            // byte, and the cast drops the excess bit.
            plain.push_back(static_cast<uint8_t>(x * 8 | y >> 3));
            if (i + 2 >= s.size() || plain.size() == kMaxDecrypted) break;  // the lone last byte
            int z = index_of(p, static_cast<uint8_t>(s[i + 2]));
            plain.push_back(static_cast<uint8_t>((y & 7) * 32 | z));
            p = 1 - p;
        }
    }
    key_xor(plain.data(), plain.size(), key);
    return std::string(plain.begin(), plain.end());
}

}  // namespace wexla::cipher
