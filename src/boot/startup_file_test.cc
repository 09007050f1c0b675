// Tests of the start-up file search.
#include "boot/startup_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "testing/temp_path.h"
#include "testing/test_machine.h"

namespace wexla::boot {
namespace {

// Makes one level only, so a parent must be made before its children. The result of mkdir is
// ignored, so a directory that already exists is simply used again.
std::string make_dir(const std::string& name) {
    std::string dir = fake::temp_path(name);
    mkdir(dir.c_str(), 0700);
    return dir;
}

// Leaves an empty file, which is enough because the search tests only for existence. A failed
// ASSERT_NE returns from this helper, not from the test that called it.
void touch(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
}

TEST(FindStartupFile, CandidatesInOrder) {
    fake::TestMachine t;
    make_dir("sf_prefix");
    make_dir("sf_prefix/share");
    std::string prog = make_dir("sf_prefix/bin"), share = make_dir("sf_prefix/share/wexla"),
                home = make_dir("sf_home"), etc = make_dir("sf_etc"), wexla = make_dir("sf_wexla");
    // A name put in two directories pins their order: if HOME were searched before WEXLA, w.def
    // would come back with the path in home and its case would fail.
    touch(prog + "/p.def");
    touch(share + "/s.def");
    touch(share + "/e.def");
    touch(home + "/h.def");
    touch(etc + "/h.def");
    touch(etc + "/e.def");
    touch(wexla + "/w.def");
    touch(home + "/w.def");
    std::string backslashed = wexla;
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    t.files.environment = {{"WEXLA", backslashed}, {"HOME", home}, {"ETC", etc}};
    t.m.progdir = prog;

    struct Case {
        std::string name;
        bool found;
        std::string path;
    } cases[] = {
        {home + "/h.def", true, home + "/h.def"},  // as given
        {"p.def", true, prog + "/p.def"},
        {"w.def", true, wexla + "/w.def"},  // WEXLA before HOME, backslashes as "/"
        {"h.def", true, home + "/h.def"},   // HOME before ETC
        {"e.def", true, etc + "/e.def"},    // ETC before the data directory
        {"s.def", true, share + "/s.def"},  // the data directory beside the program's
        {"none.def", false, ""},
        {"", false, ""},  // an empty name is no file, not the directories themselves
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so the cases not found also check that a failed search leaves the
        // path unwritten.
        std::string path;
        EXPECT_EQ(find_startup_file(t.m, c.name, &path), c.found);
        EXPECT_EQ(path, c.path);
    }
}

TEST(FindStartupFile, UnsetVariablesAndLongCandidatesAreSkipped) {
    fake::TestMachine t;
    // Two nested names keep each within the 255-byte limit of a Linux file name, while together
    // they make 123 + 1 + 120 = 244 bytes below the temporary directory.
    std::string deep = make_dir("sf_" + std::string(120, 'a'));
    deep = make_dir("sf_" + std::string(120, 'a') + "/" + std::string(120, 'b'));
    touch(deep + "/long.def");
    t.files.environment = {{"HOME", deep}};
    std::string path;
    // The 9 is the length of "/long.def". The file exists, so only the length of its path can make
    // both searches fail, through HOME and as given.
    ASSERT_GT(deep.size() + 9, kMaxPath);
    EXPECT_FALSE(find_startup_file(t.m, "long.def", &path));
    EXPECT_FALSE(find_startup_file(t.m, deep + "/long.def", &path));
}

}  // namespace
}  // namespace wexla::boot
