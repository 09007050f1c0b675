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

}  // namespace
}  // namespace wexla::posix
