// End-to-end test of the installation: cmake --install into a temporary prefix, then the
// installed program, run from another directory, finds its installed files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "run_program.h"

namespace wexla::e2e {
namespace {

const std::string kSource = WEXLA_SOURCE_DIR;

bool is_file(const std::string& path, bool executable = false) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (!executable || access(path.c_str(), X_OK) == 0);
}

class Install : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir("install");
        ASSERT_FALSE(dir_.empty());
        prefix_ = dir_ + "/prefix";
        elsewhere_ = dir_ + "/elsewhere";
        home_ = dir_ + "/home";
        mkdir(elsewhere_.c_str(), 0700);
        mkdir(home_.c_str(), 0700);
        ASSERT_TRUE(is_file(build_dir() + "/CMakeCache.txt")) << build_dir();
        std::string cmd = "cmake --install '" + build_dir() + "' --prefix '" + prefix_ + "' >'" +
                          dir_ + "/install.txt' 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(dir_ + "/install.txt");
    }
    void TearDown() override { remove_tree(dir_); }

    Ran run_installed(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        return run_program(prefix_ + "/bin/wexla", elsewhere_, args, home_, env);
    }

    std::string dir_, prefix_, elsewhere_, home_;
};

// One test, so that no two installs run at once: each writes the build tree's manifest.
TEST_F(Install, PutsEachFileInItsPlaceWhereTheProgramFindsIt) {
    EXPECT_TRUE(is_file(prefix_ + "/bin/wexla", true));
    EXPECT_TRUE(is_file(prefix_ + "/bin/wexla-fleet", true));
    for (const char* f : {"kernel.def", "wexla.def"})
        EXPECT_EQ(read_file(prefix_ + "/share/wexla/" + f), read_file(kSource + "/kernel/" + f))
            << f;
    for (const char* f :
         {"login.wx", "dial.wx", "bootlog.wx", "menu.wx", "host.sh", "modem.sh", "device.sh"})
        EXPECT_TRUE(is_file(prefix_ + "/share/wexla/examples/" + f)) << f;
    // The manual page compressed, as man reads it: gzip gives back the page itself.
    std::string cmd = "gzip -dc '" + prefix_ + "/share/man/man1/wexla.1.gz' >'" + dir_ + "/page'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(dir_ + "/page"), read_file(kSource + "/man/wexla.1"));
    cmd = "gzip -dc '" + prefix_ + "/share/man/man1/wexla-fleet.1.gz' >'" + dir_ + "/page'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(read_file(dir_ + "/page"), read_file(kSource + "/man/wexla-fleet.1"));
    for (const char* f : {"guide.md", "words.md", "session-files.md", "copyright", "changelog.gz"})
        EXPECT_TRUE(is_file(prefix_ + "/share/doc/wexla/" + f)) << f;
    EXPECT_FALSE(is_file(prefix_ + "/share/wexla/examples/.gitignore"));

    // The program run from another directory. A word only the installed kernel.def has: the
    // search must have found that copy, not one of the source tree or of another installation.
    write_file(prefix_ + "/share/wexla/kernel.def",
               read_file(prefix_ + "/share/wexla/kernel.def") + ": installed-kernel ;\n");
    Ran r = run_installed({"-E", "installed-kernel", "include", "wexla.def", "2", "3", "+", ".s",
                           "include", "examples/dial.wx", "bye"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "<1> 5 ");
    EXPECT_EQ(r.err, "");

    // A whole run: both def-files read at start-up, a port, an example script and its peer,
    // all from the installed tree.
    r = run_installed({"include", "examples/dial.wx", "\" 5551234\" 1 call .", "bye"},
                      {"WEXLA_PORT=exec:sh " + prefix_ + "/share/wexla/examples/modem.sh",
                       "MODEM_ANSWERS=busy", "MODEM_DELAY=0"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.out.find("BUSY"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 "), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    // The installed fleet runs the installed wexla beside it, which finds its files.
    write_file(elsewhere_ + "/ports",
               "demo 'exec:sh " + prefix_ + "/share/wexla/examples/host.sh' HOST_NAME=there\n");
    r = run_program(prefix_ + "/bin/wexla-fleet", elsewhere_,
                    {"ports", "--", "include", "examples/login.wx", "login", "bye"}, home_);
    EXPECT_EQ(r.rc, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\n1 passed, 0 failed\n"), std::string::npos) << r.out;
    EXPECT_NE(read_file(elsewhere_ + "/fleet-out/demo/output.txt").find("this is there."),
              std::string::npos);
}

}  // namespace
}  // namespace wexla::e2e
