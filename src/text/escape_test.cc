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

}  // namespace
}  // namespace wexla::text
