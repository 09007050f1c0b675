// Tests of the path and Shift-JIS helpers.
#include "text/paths.h"

#include <gtest/gtest.h>

namespace wexla::text {
namespace {

// Table-driven checks of the byte classes, the in-place edits and the path splitting. The byte
// strings mix double-byte characters with lone and invalid bytes, so a scan that loses its place
// shows up as a wrong class or a changed byte.
TEST(SjisClass, PairsInvalidPairsAndTheEnd) {
    struct Case {
        const char* s;
        // May lie past the NUL, as with "ab" and 5: the scan returns at the NUL before reading
        // further.
        size_t pos;
        int want;
    } cases[] = {{"\x95\x5C", 0, 1},     {"\x95\x5C", 1, 2},     {"\x95\x5C", 2, -1},
                 {"ab", 5, -1},          {"\x81\x20\x41", 0, 1}, {"\x81\x20\x41", 1, -1},
                 {"\x81\x20\x41", 2, 0}, {"\xB1", 0, 0}};
    for (auto c : cases) {
        SCOPED_TRACE(c.pos);
        EXPECT_EQ(sjis_class(c.s, c.pos), c.want);
    }
}

TEST(PathHelpers, ReplaceFoldSlash) {
    // 0x5C occurs twice, first as a trail byte that must stay, then as a real backslash.
    std::string s = "\x95\x5C\\X";
    replace_char(s, '\\', '/');
    EXPECT_EQ(s, "\x95\x5C/X");
    // 0x41 is a trail byte here, 0xB1 a single byte, and the final 0x81 a lead without a partner.
    std::string f = "D:\\ETC\x82\x41\xB1Z\x81";
    fold_lower(f);
    EXPECT_EQ(f, "d:\\etc\x82\x41\xB1z\x81");
    struct Case {
        std::string in, out;
    } slashes[] = {{"d:", "d:"}, {"d:/x", "d:/x/"}, {"", ""}, {"a/", "a/"}};
    for (auto c : slashes) {
        add_slash(c.in);
        EXPECT_EQ(c.in, c.out);
    }
}

TEST(PathHelpers, DirPartAndBaseName) {
    struct Case {
        const char* path;
        const char* dir;
        const char* base;
    } cases[] = {{"d:/tools/wexla.exe", "d:/tools", "wexla"},
                 {"d:/wexla.exe", "d:/", "wexla"},
                 {"/wexla", "/", "wexla"},
                 {"wexla", "", "wexla"},
                 {"x/averylongname.exe", "x", "averylon"},
                 {"x/.hidden", "x", ""},
                 {"/usr/local/bin/wexla", "/usr/local/bin", "wexla"}};
    for (auto c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(dir_part(c.path), c.dir);
        EXPECT_EQ(base_name(c.path), c.base);
    }
}

}  // namespace
}  // namespace wexla::text
