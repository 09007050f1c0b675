// Tests of the digests against the published vectors.
#include "text/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace wexla::text {
namespace {

// Compares digests and derived keys, written in hexadecimal, with fixed strings, then checks the
// hexadecimal conversion itself on every byte value and on malformed input. The digest tests go
// through to_hex, so a fault there would fail them too.
std::string hex_of(const Sha256& d) {
    return to_hex(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

TEST(Digest, Sha256AndPbkdf2GiveThePublishedValues) {
    EXPECT_EQ(hex_of(sha256("")),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_of(sha256("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks, the length in the second.
    EXPECT_EQ(hex_of(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // A million bytes are exactly 15625 blocks, so the padding gets a block of its own.
    EXPECT_EQ(hex_of(sha256(std::string(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    // RFC 7914, section 11: two blocks of output.
    EXPECT_EQ(to_hex(pbkdf2_sha256("passwd", "salt", 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    // One block of output over many rounds, which exercises the chained XOR.
    EXPECT_EQ(to_hex(pbkdf2_sha256("password", "salt", 4096, 32)),
              "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
    // A key longer than a block is hashed first.
    EXPECT_EQ(pbkdf2_sha256(std::string(100, 'k'), "s", 2, 16).size(), 16u);
    // The keys agree in their first 99 bytes, so cutting them at 64 would make the results equal.
    EXPECT_NE(pbkdf2_sha256(std::string(100, 'k'), "s", 2, 16),
              pbkdf2_sha256(std::string(99, 'k'), "s", 2, 16));
}

TEST(Digest, HexGoesBothWays) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string back;
    ASSERT_TRUE(from_hex(to_hex(all), &back));
    EXPECT_EQ(back, all);
    // An odd length, a letter past f, upper case, and spaces.
    for (const char* bad : {"0", "0g", "AB", "a b "}) EXPECT_FALSE(from_hex(bad, &back)) << bad;
}

}  // namespace
}  // namespace wexla::text
