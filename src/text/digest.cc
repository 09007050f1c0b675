// SHA-256 (FIPS 180-4), HMAC (RFC 2104) and PBKDF2 (RFC 8018).
#include "text/digest.h"

#include <algorithm>
#include <cstring>

namespace wexla::text {
namespace {

// Hashes bytes as they arrive and builds keyed digests and derived keys on top, with hexadecimal
// conversion beside them. A Hasher gathers input into 64-byte blocks and mixes each full one into
// its eight state words. Hmac holds two Hashers already fed with the key's pads and copies them
// for each message; pbkdf2_sha256 makes one Hmac per password and calls it for each round. A
// Hasher serves one message: finish pads through add and so changes the state, and nothing more
// may be added after it.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

class Hasher {
  public:
    // Between calls used_ stays below 64, since a full block is compressed at once. With 60 bytes
    // held, adding 10 takes 4, compresses, then keeps the other 6.
    void add(const uint8_t* p, size_t n) {
        total_ += n;
        while (n > 0) {
            size_t take = std::min(n, sizeof block_ - used_);
            std::memcpy(block_ + used_, p, take);
            used_ += take;
            p += take;
            n -= take;
            if (used_ == sizeof block_) {
                compress();
                used_ = 0;
            }
        }
    }
    void add(std::string_view s) { add(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }
    Sha256 finish() {
        // Taken before the padding, because add counts padding bytes in total_ as well.
        uint64_t bits = total_ * 8;
        uint8_t pad = 0x80;
        add(&pad, 1);
        // Zeros run until 8 bytes are left in a block. After a 56-byte message the marker makes
        // used_ 57, so they fill that block and go on to 56 in the next.
        uint8_t zero = 0;
        while (used_ != 56) add(&zero, 1);
        uint8_t len[8];
        for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
        // Brings used_ from 56 to 64, so add compresses the last block before h_ is read below.
        add(len, 8);
        Sha256 out;
        for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 4; ++k)
                out[4 * i + k] = static_cast<uint8_t>(h_[i] >> (24 - 8 * k));
        return out;
    }

  private:
    void compress() {
        uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<uint32_t>(block_[4 * i]) << 24 |
                   static_cast<uint32_t>(block_[4 * i + 1]) << 16 |
                   static_cast<uint32_t>(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
        for (int i = 16; i < 64; ++i) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6],
                 h = h_[7];
        for (int i = 0; i < 64; ++i) {
            uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                          kRound[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The order matters: each variable takes its neighbour's old value, and t1 and t2 were
            // computed before any of them moved.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h_[0] += a;
        h_[1] += b;
        h_[2] += c;
        h_[3] += d;
        h_[4] += e;
        h_[5] += f;
        h_[6] += g;
        h_[7] += h;
    }

    // The state is held by value, so copying a Hasher forks the hash at that point; Hmac relies on
    // this.
    uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t block_[64] = {};
    size_t used_ = 0;
    uint64_t total_ = 0;
};

/// HMAC-SHA-256 with the key's inner and outer pads hashed once, for many messages.
class Hmac {
  public:
    explicit Hmac(std::string_view key) {
        uint8_t k[64] = {};
        // A key of exactly 64 bytes is used as it is. One of 100 bytes becomes its 32-byte digest,
        // and the rest of k stays zero.
        if (key.size() > 64) {
            Sha256 d = sha256(key);
            std::memcpy(k, d.data(), d.size());
        } else {
            std::memcpy(k, key.data(), key.size());
        }
        uint8_t pad[64];
        for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x36;
        inner_.add(pad, 64);
        for (int i = 0; i < 64; ++i) pad[i] = k[i] ^ 0x5c;
        outer_.add(pad, 64);
    }
    Sha256 mac(const uint8_t* p, size_t n) const {
        // Copies keep inner_ and outer_ just past their pads, so mac can be called again and need
        // not compress the pads each time.
        Hasher in = inner_;
        in.add(p, n);
        Sha256 inside = in.finish();
        Hasher out = outer_;
        out.add(inside.data(), inside.size());
        return out.finish();
    }

  private:
    Hasher inner_, outer_;
};

}  // namespace

Sha256 sha256(std::string_view bytes) {
    Hasher h;
    h.add(bytes);
    return h.finish();
}

std::string pbkdf2_sha256(std::string_view password, std::string_view salt, uint32_t rounds,
                          size_t length) {
    Hmac hmac(password);
    std::string out;
    // Blocks count from 1. A length of 40 takes 32 bytes from the first and 8 from the second; a
    // length of 0 gives an empty string.
    for (uint32_t block = 1; out.size() < length; ++block) {
        std::string first(salt);
        // The block number follows the salt as four bytes, highest first: block 1 adds 00 00 00
        // 01.
        for (int k = 3; k >= 0; --k) first += static_cast<char>((block >> (8 * k)) & 0xFF);
        Sha256 u = hmac.mac(reinterpret_cast<const uint8_t*>(first.data()), first.size());
        Sha256 t = u;
        // The first round is done above, so rounds of 0 and 1 give the same result.
        for (uint32_t r = 1; r < rounds; ++r) {
            u = hmac.mac(u.data(), u.size());
            for (size_t i = 0; i < t.size(); ++i) t[i] ^= u[i];
        }
        out.append(reinterpret_cast<const char*>(t.data()),
                   std::min(t.size(), length - out.size()));
    }
    return out;
}

std::string to_hex(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : bytes) {
        // The cast keeps bytes above 0x7F from becoming a negative index where char is signed.
        out += kHex[static_cast<uint8_t>(c) >> 4];
        out += kHex[static_cast<uint8_t>(c) & 15];
    }
    return out;
}

bool from_hex(std::string_view hex, std::string* bytes) {
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    // An odd length leaves *bytes as it was; a bad digit found later leaves the pairs decoded
    // before it.
    if (hex.size() % 2 != 0) return false;
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = value(hex[i]), lo = value(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        *bytes += static_cast<char>(hi << 4 | lo);
    }
    return true;
}

}  // namespace wexla::text
