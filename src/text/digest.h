// SHA-256 and PBKDF2-HMAC-SHA-256: for keeping a check of a secret in place of the secret.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace wexla::text {

using Sha256 = std::array<uint8_t, 32>;

/// The SHA-256 digest of bytes.
Sha256 sha256(std::string_view bytes);

/// PBKDF2 with HMAC-SHA-256 (RFC 8018): length bytes derived from password and salt in rounds
/// iterations.
std::string pbkdf2_sha256(std::string_view password, std::string_view salt, uint32_t rounds,
                          size_t length);

/// bytes as lower-case hexadecimal digits, and back (false for anything but pairs of them).
std::string to_hex(std::string_view bytes);
bool from_hex(std::string_view hex, std::string* bytes);

}  // namespace wexla::text
