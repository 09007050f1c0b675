// Tests of the escape encoding: pinned forms, and every byte back through unescape.
#include "text/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace wexla::text {
namespace {

TEST(Escape, PrintableStaysAndTheRestIsNamedOrOctal) {
    struct Case {
        std::string bytes, want;
    } cases[] = {
        {"login: ", "login: "},
        {"a\\b\"c", "a\\\\b\\\"c"},
        {"\r\n\t", "\\r\\n\\t"},
        {std::string("\0"
                     "1",
                     2),
         "\\0001"},  // three digits, so the 1 stays a 1
        {"\x1b[0m", "\\033[0m"},
        {"\x7f\x80\xff", "\\177\\200\\377"},
        {"\x95\\n", "\\225\\\\n"},  // no raw Shift-JIS lead byte can swallow the backslash
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(escape(c.bytes), c.want);
    }
}

TEST(Escape, EveryByteComesBackThroughUnescape) {
    // Each byte alone, and each byte followed by every character an escape could run on in.
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string coded = escape(all);
    for (char c : coded) EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << static_cast<int>(c);
    EXPECT_EQ(unescape(coded), all);
    for (int b = 0; b < 256; ++b) {
        for (char next : std::string("0789afAFx\\\"")) {
            std::string two{static_cast<char>(b), next};
            ASSERT_EQ(unescape(escape(two)), two) << b << " " << next;
        }
    }
}

TEST(Escape, UnescapeTakesEmbeddedNulAndTheEnd) {
    EXPECT_EQ(unescape(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(unescape(std::string("\\\0", 2)), std::string("\0", 1));
    EXPECT_EQ(unescape("\\"), "\\");
    EXPECT_EQ(unescape("\\x41\\101\\q"), "AAq");
}

TEST(Escape, CheckedUnescapeRefusesWhatNoByteHolds) {
    struct Case {
        std::string src, want, error;
    } cases[] = {
        {"\\377\\xff\\x0041\\0", "\xff\xff\x41" + std::string(1, '\0'), ""},
        {"\\777", "", "escape \"\\777\" is more than a byte holds (at most \\377 or \\xff)"},
        {"a\\x100b", "", "escape \"\\x100b\" is more than a byte holds (at most \\377 or \\xff)"},
        {"\\xZ", "", "escape \"\\xZ\" needs a hex digit after \\x"},
        {"\\x", "", "escape \"\\x\" needs a hex digit after \\x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        std::string out, error;
        EXPECT_EQ(unescape_checked(c.src, TextRule::kShiftJis, &out, &error), c.error.empty());
        EXPECT_EQ(error, c.error);
        if (c.error.empty()) {
            EXPECT_EQ(out, c.want);
        }
    }
    // The interpreter's own reading stays as it was: the low bits count.
    EXPECT_EQ(unescape("\\777\\x100\\xZ"), std::string("\xff\0\0Z", 4));
    // A backslash after a byte that would lead a Shift-JIS character.
    std::string out, error;
    ASSERT_TRUE(unescape_checked("\x93\\r", TextRule::kUtf8, &out, &error));
    EXPECT_EQ(out, "\x93\r");
    ASSERT_TRUE(unescape_checked("\x93\\r", TextRule::kShiftJis, &out, &error));
    EXPECT_EQ(out, "\x93\\r");
}

TEST(Escape, MessagesShowControlBytesEscapedAndTextAsItIs) {
    struct Case {
        std::string bytes, want;
    } cases[] = {
        {"ttyUSB0", "ttyUSB0"},
        {"\x1b]0;OWNED\x07", "\\x1b]0;OWNED\\x07"},
        {"a\nwexla: forged", "a\\x0awexla: forged"},
        {"\r\t\x7f", "\\x0d\\x09\\x7f"},
        {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},  // UTF-8 text stays
        {"\xc2\x9b"
         "2J",
         "\\xc2\\x9b2J"},                                       // a C1 control (CSI)
        {"\x9b\xff\xe2\x9c", "\\x9b\\xff\\xe2\\x9c"},           // no character
        {"\xed\xa0\x80\xc0\xaf", "\\xed\\xa0\\x80\\xc0\\xaf"},  // a surrogate, an overlong form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(shown(c.bytes), c.want);
    }
}

}  // namespace
}  // namespace wexla::text
