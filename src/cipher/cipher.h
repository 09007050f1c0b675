// The text cipher: a repeating-key XOR, then every two bytes written as three characters of
// two alternating 64-character alphabets, after a leading parity character.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wexla::cipher {

/// The two alphabets: the same 64 characters (digits, capital and small letters, "@" and "_")
/// in two fixed orders. Cipher texts are kept in scripts and files, so these never change.
inline constexpr std::string_view kAlphabet0 =
    "L945mYtTsiy@pAHz3eOQrPhKjFg0JwVUMkSdfGq_oZl6BcEvWuCxaXI2NR8n7bD1";
inline constexpr std::string_view kAlphabet1 =
    "Dkg3@M5yzZj9mcOqs_J6eoQWpfRBT4IuAViEaLlPhXvFC1bSn0x2tGwKN8YdrH7U";

/// The inverse tables cover the character codes 48 to 127.
constexpr int kInverseFirst = 48;
constexpr int kInverseSize = 80;
using InverseTable = std::array<uint8_t, kInverseSize>;

/// The index of every character of the alphabet; characters of no alphabet map to 0.
constexpr InverseTable make_inverse(std::string_view alphabet) {
    InverseTable t{};
    for (size_t i = 0; i < alphabet.size(); ++i)
        t[static_cast<uint8_t>(alphabet[i]) - kInverseFirst] = static_cast<uint8_t>(i);
    return t;
}
inline constexpr InverseTable kInverse0 = make_inverse(kAlphabet0);
inline constexpr InverseTable kInverse1 = make_inverse(kAlphabet1);

/// The longest text that encrypts into the 256-byte result buffer: 169 bytes give 255
/// characters and the NUL.
constexpr size_t kMaxPlainText = 169;
/// The most bytes a decryption gives (its result buffer less the NUL).
constexpr size_t kMaxDecrypted = 255;

/// XORs bytes[i] with the key's bytes in turn, starting again after the key's last byte;
/// nothing happens for an empty key.
void key_xor(uint8_t* bytes, size_t count, std::string_view key);

/// The cipher text of text under key: 1 + 3 * (n / 2) characters, 2 more for an odd n. A text
/// longer than kMaxPlainText gives the empty string, which no text encrypts to.
std::string encrypt_text(std::string_view text, std::string_view key);

/// The text whose cipher text is s, under key. Characters of no alphabet count as index 0; a
/// lone character after the last full group gives no byte; decoding stops after
/// kMaxDecrypted bytes. The empty string gives the empty text.
std::string decrypt_text(std::string_view s, std::string_view key);

}  // namespace wexla::cipher
