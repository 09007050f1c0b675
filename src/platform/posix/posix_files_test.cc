// Tests of files and the environment on Linux.
#include "platform/posix/posix_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace wexla::posix {
namespace {

TEST(PosixFiles, EnvironmentNamesMatchExactly) {
    ASSERT_EQ(setenv("WEXLA_TEST_VAR", "value one", 1), 0);
    ASSERT_EQ(setenv("WEXLA_TEST_EMPTY", "", 1), 0);
    PosixFiles files;
    EXPECT_EQ(files.env("WEXLA_TEST_VAR"), "value one");
    EXPECT_EQ(files.env("WEXLA_TEST_EMPTY"), "");
    for (const char* name :
         {"", "wexla_test_var", "WEXLA_TEST", "WEXLA_TEST_VAR=value", "WEXLA_NO_SUCH_VARIABLE"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(files.env(name), std::nullopt);
    }
    unsetenv("WEXLA_TEST_VAR");
    unsetenv("WEXLA_TEST_EMPTY");
}

TEST(PosixFiles, ADirectoryIsNoFile) {
    PosixFiles files;
    std::string dir = ::testing::TempDir();
    EXPECT_TRUE(files.exists(dir));
    EXPECT_EQ(files.open(dir, "rb"), nullptr);
    std::string path = dir + "/wexla_posix_files_test";
    std::FILE* f = files.open(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(files.exists(path));
    unlink(path.c_str());
    EXPECT_FALSE(files.exists(path));
}

// A name that is no regular file has no directory entry to replace: the device takes the bytes
// as it is, and stays the device it was.
TEST(PosixFiles, ReplaceWritesADeviceInPlace) {
    PosixFiles files;
    EXPECT_EQ(files.replace("/dev/null", "image"), platform::Files::Replaced::kDone);
    EXPECT_EQ(files.replace("/dev/full", "image"), platform::Files::Replaced::kWriteError);
    struct stat st;
    ASSERT_EQ(stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(files.replace(::testing::TempDir() + "/no/such/dir/x.dic", "image"),
              platform::Files::Replaced::kCannotOpen);
}

// A file written bit by bit: private, beside the file a link names, in place only at the end;
// a device is written as it is and stays a device.
TEST(PosixFiles, CreateBesideThenPutInPlace) {
    PosixFiles files;
    std::string dir = ::testing::TempDir() + "wexla_beside_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string real = dir + "/real.session", link = dir + "/link.session";
    {
        std::FILE* f = std::fopen(real.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("old\n", f);
        std::fclose(f);
    }
    ASSERT_EQ(symlink("real.session", link.c_str()), 0);
    std::string made;
    std::FILE* f = files.create_beside(link, &made);
    ASSERT_NE(f, nullptr);
    char* where = realpath(real.c_str(), nullptr);
    ASSERT_NE(where, nullptr);
    EXPECT_EQ(made.rfind(std::string(where) + ".", 0), 0u) << made;
    std::free(where);
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::fputs("new\n", f);
    std::fclose(f);
    char buf[8] = {};
    std::FILE* r = std::fopen(real.c_str(), "rb");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, r), 4u);
    std::fclose(r);
    EXPECT_STREQ(buf, "old\n");
    ASSERT_TRUE(files.put_in_place(made, link));
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link still points where it did
    r = std::fopen(link.c_str(), "rb");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, r), 4u);
    std::fclose(r);
    EXPECT_STREQ(buf, "new\n");
    EXPECT_FALSE(files.exists(made));

    f = files.create_beside("/dev/null", &made);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(made, "/dev/null");
    EXPECT_TRUE(files.put_in_place(made, "/dev/null"));
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_EQ(files.create_beside(dir + "/no/such/dir/x", &made), nullptr);
    std::string cleanup = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cleanup.c_str()), 0);
}

}  // namespace
}  // namespace wexla::posix
