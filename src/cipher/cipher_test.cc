// Tests of the text cipher: its shape, both alphabets, round trips and hostile input.
#include "cipher/cipher.h"

#include <gtest/gtest.h>

#include <random>

#include "testing/test_machine.h"
#include "vm/engine.h"
#include "vm/opcodes.h"

namespace wexla::cipher {
namespace {

bool in(std::string_view alphabet, char c) { return alphabet.find(c) != std::string_view::npos; }

TEST(Cipher, AlphabetsAndInverseTablesAgree) {
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(kInverse0[kAlphabet0[i] - kInverseFirst], i);
        EXPECT_EQ(kInverse1[kAlphabet1[i] - kInverseFirst], i);
    }
    // Codes of no alphabet map to 0.
    for (int c : {int{':'}, int{'['}, int{'`'}, int{'{'}, 127}) {
        EXPECT_EQ(kInverse0[c - kInverseFirst], 0);
        EXPECT_EQ(kInverse1[c - kInverseFirst], 0);
    }
}

// Cipher texts that scripts and the guide already hold: they must decrypt the same forever, so
// they are pinned here as literals, not worked out from the alphabets.
TEST(Cipher, KnownAnswers) {
    struct Case {
        const char* text;
        const char* key;
        const char* cipher;
    } cases[] = {
        {"my-password", "wexla", "533TyhJDL@4nzDj64p"},  // the guide's example
        {"", "k", "L"},
        {"a", "", "5ms"},
        {"hello world", "key", "5DjD4hTkOf5AykjyLz"},
        {"S3cr3t!", "wexla", "Lmih3jIys5zM"},
        {"guest", "a much longer key than the text", "LLxPkL54N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(encrypt_text(c.text, c.key), c.cipher);
        EXPECT_EQ(decrypt_text(c.cipher, c.key), c.text);
    }
}

TEST(Cipher, LengthsAndParityCharacter) {
    struct Case {
        std::string text;
        size_t length;
    } cases[] = {{"", 1},
                 {"a", 3},
                 {"ab", 4},
                 {"abc", 6},
                 {"abcd", 7},
                 {std::string(169, 'x'), 255},
                 {std::string(168, 'x'), 253}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        for (const char* key : {"", "k", "a much longer key than any text here"}) {
            std::string s = encrypt_text(c.text, key);
            EXPECT_EQ(s.size(), c.length);
            ASSERT_FALSE(s.empty());
            EXPECT_TRUE(s[0] == kAlphabet0[0] || s[0] == kAlphabet0[3]);
            for (char ch : s) EXPECT_TRUE(in(kAlphabet0, ch)) << ch;
        }
    }
    EXPECT_EQ(encrypt_text("", "any key"), std::string(1, kAlphabet0[0]));
    EXPECT_EQ(encrypt_text("a", ""), std::string(1, kAlphabet0[3]) + kAlphabet1[12] +
                                         kAlphabet0[8]);  // 'a' = 0x61: 01100 001, then b = 0
    EXPECT_EQ(decrypt_text(std::string(1, kAlphabet0[0]), "k"), "");
    EXPECT_EQ(decrypt_text("", "k"), "");
}

TEST(Cipher, GroupsAlternateAlphabets) {
    // Five even bytes: parity 0, so the groups use alphabets 0 1 0, then 1 0 1, then 0 1.
    const std::string text = "\x12\x34\x56\x78\x9a";
    std::string s = encrypt_text(text, "");
    ASSERT_EQ(s.size(), 9u);
    EXPECT_EQ(s[0], kAlphabet0[0]);
    const int c0 = 0x12, b0 = 0x34, c1 = 0x56, b1 = 0x78, c2 = 0x9a;
    EXPECT_EQ(s[1], kAlphabet0[c0 >> 3]);
    EXPECT_EQ(s[2], kAlphabet1[(c0 & 7) * 8 + (b0 >> 5)]);
    EXPECT_EQ(s[3], kAlphabet0[b0 & 31]);
    EXPECT_EQ(s[4], kAlphabet1[c1 >> 3]);
    EXPECT_EQ(s[5], kAlphabet0[(c1 & 7) * 8 + (b1 >> 5)]);
    EXPECT_EQ(s[6], kAlphabet1[b1 & 31]);
    EXPECT_EQ(s[7], kAlphabet0[c2 >> 3]);
    EXPECT_EQ(s[8], kAlphabet1[(c2 & 7) * 8]);
    EXPECT_EQ(decrypt_text(s, ""), text);
}

TEST(Cipher, KeyXorRepeatsTheKey) {
    uint8_t bytes[5] = {1, 2, 3, 4, 5};
    key_xor(bytes, 5, "\x10\x20");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 5), "\x11\x22\x13\x24\x15");
    key_xor(bytes, 5, "");
    EXPECT_EQ(bytes[0], 0x11);
    // A key byte equal to the text byte gives a 0 byte, which still counts in the length.
    std::string s = encrypt_text("aXc", "aXc");
    EXPECT_EQ(s.size(), 6u);
    EXPECT_EQ(decrypt_text(s, "aXc"), "aXc");
    // Under another key the text comes back XORed with both keys.
    const std::string both = {'h', 'e' ^ '1' ^ '2', 'l', 'l' ^ '1' ^ '2', 'o'};
    EXPECT_EQ(decrypt_text(encrypt_text("hello", "k1"), "k2"), both);
}

TEST(Cipher, RoundTripOfRandomTextsAndKeys) {
    std::mt19937 rng(4242);
    for (int i = 0; i < 2000; ++i) {
        std::string text(rng() % 170, '\0'), key(rng() % 12, '\0');
        for (auto& c : text) c = static_cast<char>(1 + rng() % 255);  // any byte but NUL
        for (auto& c : key) c = static_cast<char>(1 + rng() % 255);
        std::string s = encrypt_text(text, key);
        ASSERT_EQ(s.size(), 1 + 3 * (text.size() / 2) + (text.size() % 2 ? 2 : 0));
        ASSERT_EQ(decrypt_text(s, key), text) << i;
        ASSERT_EQ(encrypt_text(text, key), s);  // the same every time
    }
}

TEST(Cipher, OverlongTextGivesTheEmptyResult) {
    EXPECT_EQ(encrypt_text(std::string(170, 'x'), "k"), "");
    EXPECT_EQ(encrypt_text(std::string(5000, 'x'), ""), "");
}

TEST(Cipher, HostileCipherTexts) {
    std::string all;
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    struct Case {
        const char* what;
        std::string s;
        size_t max;
    } cases[] = {{"lone character after the parity", std::string(1, kAlphabet0[0]) + "A", 0},
                 {"lone character after a group", encrypt_text("ab", "") + "Q", 2},
                 {"bytes of no alphabet", "\x01\x7f\x80\xff :[{", 4},
                 {"every byte value", all, 255},
                 {"far too long", std::string(3000, 'z'), 255}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out = decrypt_text(c.s, "key");
        EXPECT_LE(out.size(), c.max);
        EXPECT_LE(out.size(), kMaxDecrypted);
    }
    EXPECT_EQ(decrypt_text(encrypt_text("ab", "") + "Q", ""), "ab");
}

// The instructions on the data space.
struct CipherOps : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;
    int run(vm::Op op, int a, int b) { return static_cast<Addr>(t.op_a(op, a, b)); }
};

TEST_F(CipherOps, EncryptDecryptThroughTheBuffers) {
    m.ds.store_string(0x6000, "secret password");
    m.ds.store_string(0x6100, "key");
    EXPECT_EQ(run(vm::Op::encrypt, 0x6000, 0x6100), layout::kEncryptOut);
    std::string s = m.ds.c_string(layout::kEncryptOut);
    EXPECT_EQ(s, encrypt_text("secret password", "key"));
    EXPECT_EQ(m.ds.c_string(0x6000), "secret password");  // the text is unchanged
    EXPECT_EQ(run(vm::Op::decrypt, layout::kEncryptOut, 0x6100), layout::kDecryptOut);
    EXPECT_EQ(m.ds.c_string(layout::kDecryptOut), "secret password");
    // Encrypting the result buffer itself, and decrypting in place.
    run(vm::Op::encrypt, layout::kEncryptOut, 0);
    EXPECT_EQ(m.ds.c_string(layout::kEncryptOut), encrypt_text(s, ""));
    m.ds.store_string(layout::kDecryptOut, s);
    run(vm::Op::decrypt, layout::kDecryptOut, 0x6100);
    EXPECT_EQ(m.ds.c_string(layout::kDecryptOut), "secret password");
}

TEST_F(CipherOps, MissingKeyIsTheEmptyKey) {
    m.ds.store_string(0x6000, "plain");
    m.ds.store_string(0x6100, "");
    run(vm::Op::encrypt, 0x6000, 0);
    std::string none = m.ds.c_string(layout::kEncryptOut);
    run(vm::Op::encrypt, 0x6000, 0x6100);
    EXPECT_EQ(m.ds.c_string(layout::kEncryptOut), none);
    EXPECT_EQ(none, encrypt_text("plain", ""));
}

TEST_F(CipherOps, NothingWrittenPastTheResultBuffers) {
    m.ds.fill(0x6000, 'x', 400);
    m.ds.set_byte(0x6000 + 400, 0);
    m.ds.fill(layout::kEncryptOut, 0xEE, 256);
    const Addr after = layout::kSprintBuf;  // the next buffer after both result buffers
    m.ds.set_byte(after, 0x5A);
    run(vm::Op::encrypt, 0x6000, 0);
    EXPECT_EQ(m.ds.c_string(layout::kEncryptOut), "");
    run(vm::Op::decrypt, 0x6000, 0);
    EXPECT_EQ(m.ds.c_strlen(layout::kDecryptOut), kMaxDecrypted);
    EXPECT_EQ(m.ds.byte(after), 0x5A);
    // A cipher text at the very end of the space, without a NUL, is read up to the end only.
    m.ds.fill(0xFFFB, 'A', 5);
    m.ds.fill(layout::kDecryptOut, 0xEE, 256);
    run(vm::Op::decrypt, 0xFFFB, 0);
    std::string want = decrypt_text("AAAAA", "");
    ASSERT_EQ(want.size(), 2u);  // one group; the lone fifth character gives nothing
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(m.ds.byte(static_cast<Addr>(layout::kDecryptOut + i)), uint8_t(want[i]));
    EXPECT_EQ(m.ds.byte(static_cast<Addr>(layout::kDecryptOut + 2)), 0);
    EXPECT_EQ(m.ds.byte(static_cast<Addr>(layout::kDecryptOut + 3)), 0xEE);
}

}  // namespace
}  // namespace wexla::cipher
