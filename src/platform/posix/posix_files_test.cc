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

// The protected-symlinks rule, which wexla applies whatever the machine's setting.
TEST(PosixFiles, ALinkInASharedStickyDirectoryIsFollowedOnlyByItsOwnersRule) {
    struct Case {
        mode_t dir_mode;
        uid_t dir_owner, link_owner, user;
        bool follows;
    } cases[] = {
        {01777, 0, 65534, 0, false},     // /tmp: nobody's link, root follows it not
        {01777, 0, 65534, 65534, true},  // its owner does
        {01777, 1000, 1000, 0, true},    // the directory owner's link
        {01777, 0, 0, 1000, true},       // root owns both
        {00777, 0, 65534, 0, true},      // not sticky
        {01775, 0, 65534, 0, true},      // sticky, but not everyone may write
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::oct << c.dir_mode << std::dec << " "
                                          << c.dir_owner << " " << c.link_owner << " " << c.user);
        struct stat dir {
        }, link{};
        dir.st_mode = S_IFDIR | c.dir_mode;
        dir.st_uid = c.dir_owner;
        link.st_mode = S_IFLNK | 0777;
        link.st_uid = c.link_owner;
        EXPECT_EQ(may_follow_link(dir, link, c.user), c.follows);
    }
}

struct SharedDir : ::testing::Test {
    void SetUp() override {
        dir = ::testing::TempDir() + "wexla_shared_" + std::to_string(getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    }
    void TearDown() override {
        std::string cleanup = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(cleanup.c_str()), 0);
    }
    std::string read(const std::string& path) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return "(none)";
        std::string out;
        char buf[256];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        std::fclose(f);
        return out;
    }
    void write(const std::string& path, const std::string& text) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    std::string dir;
};

// The name is found once, when the file is started: whatever is made of it meanwhile, the new
// file takes the place found then, and no link planted since is followed.
TEST_F(SharedDir, TheNameIsFoundOnceWhenTheFileIsStarted) {
    PosixFiles files;
    std::string victim = dir + "/victim", name = dir + "/rec.session";
    write(victim, "precious\n");
    // A plain file at the start, a link to the victim at the end.
    write(name, "old\n");
    std::string made;
    std::FILE* f = files.create_beside(name, &made);
    ASSERT_NE(f, nullptr);
    std::fputs("new\n", f);
    std::fclose(f);
    ASSERT_EQ(::unlink(name.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    ASSERT_TRUE(files.put_in_place(made, name));
    EXPECT_EQ(read(victim), "precious\n");
    EXPECT_EQ(read(name), "new\n");
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));  // the planted link was replaced, not followed
    // A link to a real file at the start, turned to the victim meanwhile: the file it named
    // then is the one replaced.
    std::string real = dir + "/real";
    write(real, "old\n");
    ASSERT_EQ(::unlink(name.c_str()), 0);
    ASSERT_EQ(symlink("real", name.c_str()), 0);
    f = files.create_beside(name, &made);
    ASSERT_NE(f, nullptr);
    std::fputs("newer\n", f);
    std::fclose(f);
    ASSERT_EQ(::unlink(name.c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    ASSERT_TRUE(files.put_in_place(made, name));
    EXPECT_EQ(read(real), "newer\n");
    EXPECT_EQ(read(victim), "precious\n");
    // A directory renamed away meanwhile takes the file with it: nothing lands elsewhere.
    std::string sub = dir + "/sub", moved = dir + "/moved";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    f = files.create_beside(sub + "/x", &made);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(rename(sub.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(dir.c_str(), sub.c_str()), 0);
    ASSERT_TRUE(files.put_in_place(made, sub + "/x"));
    EXPECT_EQ(read(moved + "/x"), "");
    EXPECT_EQ(read(dir + "/x"), "(none)");
    // Removed instead: the made file goes, from where it was made.
    f = files.create_beside(name, &made);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    files.remove(made);
    EXPECT_FALSE(files.exists(made));
}

// A link that someone else planted in a sticky directory anyone may write: not followed by
// record, dump or the capture log, whatever the machine's own setting. (Needs root, to give the
// link another owner.)
TEST_F(SharedDir, APlantedLinkInAStickySharedDirectoryIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a link owned by someone else";
    PosixFiles files;
    std::string victim = dir + "/victim", shared = dir + "/tmp", name = shared + "/rec";
    write(victim, "precious\n");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0);
    ASSERT_EQ(lchown(name.c_str(), 65534, 65534), 0);
    std::string made;
    errno = 0;
    EXPECT_EQ(files.create_beside(name, &made), nullptr);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(files.replace(name, "image"), platform::Files::Replaced::kCannotOpen);
    EXPECT_EQ(files.append_private(name), nullptr);
    EXPECT_EQ(read(victim), "precious\n");
    // The directory owner's own link is followed.
    ASSERT_EQ(lchown(name.c_str(), 0, 0), 0);
    EXPECT_EQ(files.replace(name, "image"), platform::Files::Replaced::kDone);
    EXPECT_EQ(read(victim), "image");
}

TEST_F(SharedDir, TheCaptureLogIsMadeOwnerOnlyAndAppendedTo) {
    PosixFiles files;
    std::string log = dir + "/capture.log";
    mode_t old = umask(022);
    std::FILE* f = files.append_private(log);
    umask(old);
    ASSERT_NE(f, nullptr);
    std::fputs("one\n", f);
    std::fclose(f);
    struct stat st;
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    f = files.append_private(log);
    ASSERT_NE(f, nullptr);
    std::fputs("two\n", f);
    std::fclose(f);
    EXPECT_EQ(read(log), "one\ntwo\n");
    EXPECT_EQ(files.append_private(dir), nullptr);
}

}  // namespace
}  // namespace wexla::posix
