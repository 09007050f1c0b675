// Tests of children in groups of their own: what a child is given, a signal that reaches its
// whole group, the ends collected, and the output file that is never a link.
#include "platform/child_group.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "testing/temp_path.h"

namespace wexla::platform {
namespace {

// Runs real shell children in a temporary directory and checks their statuses and output files
// against exact text, then tries the path helpers on known files. The tests that get a child
// running pass its pid to wait_end, which polls collect_ended_children until a deadline instead of
// installing the signal watch. Each such test waits for one child at a time, because ends of other
// pids met on the way are dropped.
std::string read_all(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Waits (bounded) for pid's end through collect_ended_children.
int wait_end(pid_t pid) {
    for (long end = monotonic_ms() + 10000; monotonic_ms() < end;) {
        for (const ChildEnd& e : collect_ended_children())
            if (e.pid == pid) return e.status;
        usleep(5000);
    }
    ADD_FAILURE() << "child " << pid << " did not end";
    // Keeps a stuck child from outliving the test by long; the -1 returned then fails the caller's
    // checks of the status.
    kill(pid, SIGKILL);
    return -1;
}

class ChildGroup : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fake::temp_path("child_group");
        ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    }
    // Quoted for the shell, so the path must not hold a single quote.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string dir_;
};

TEST_F(ChildGroup, AChildGetsItsDirectoryEnvironmentOutputAndNoInput) {
    setenv("CHILD_GROUP_KEPT", "kept", 1);
    setenv("CHILD_GROUP_REPLACED", "old", 1);
    ChildSpec spec;
    spec.program = "/bin/sh";
    // Each command shows one thing the child was given: pwd its directory, echo the merged
    // environment, cat an input that ends at once, the line to stderr the shared output file, and
    // ps a group id equal to the shell's own pid.
    spec.argv = {"sh", "-c",
                 "pwd; echo $CHILD_GROUP_KEPT $CHILD_GROUP_REPLACED $CHILD_GROUP_NEW; "
                 "cat; echo to-stderr >&2; test $(ps -o pgid= $$) -eq $$ && echo own-group; "
                 "exit 3"};
    spec.env = {"CHILD_GROUP_REPLACED=new", "CHILD_GROUP_NEW=a b"};
    spec.dir = dir_;
    spec.output = dir_ + "/out.txt";
    std::string error;
    pid_t pid = start_child(spec, &error);
    ASSERT_GT(pid, 0) << error;
    int status = wait_end(pid);
    EXPECT_EQ(describe_status(status), "exit 3");
    EXPECT_EQ(exit_code_of(status), 3);
    // The shell prints its directory with links resolved, so the expected text needs the resolved
    // path too.
    char real[4096];
    ASSERT_TRUE(realpath(dir_.c_str(), real));
    EXPECT_EQ(read_all(spec.output), std::string(real) + "\nkept new a b\nto-stderr\nown-group\n");
    unsetenv("CHILD_GROUP_KEPT");
    unsetenv("CHILD_GROUP_REPLACED");
}

TEST_F(ChildGroup, ASignalReachesTheWholeGroup) {
    ChildSpec spec;
    spec.program = "/bin/sh";
    // A grandchild in the same group, whose pid is written down first.
    spec.argv = {"sh", "-c", "sleep 30 & echo $! > grandchild; wait"};
    spec.dir = dir_;
    spec.output = dir_ + "/out.txt";
    std::string error;
    pid_t pid = start_child(spec, &error);
    ASSERT_GT(pid, 0) << error;
    pid_t grandchild = 0;
    // Until the shell has written the file, the read fails and leaves grandchild at 0, so the loop
    // looks again.
    for (long end = monotonic_ms() + 5000; monotonic_ms() < end && grandchild <= 0;) {
        std::ifstream f(dir_ + "/grandchild");
        f >> grandchild;
        usleep(5000);
    }
    ASSERT_GT(grandchild, 0);
    signal_child_group(pid, SIGTERM);
    EXPECT_EQ(describe_status(wait_end(pid)), "killed by signal 15 (SIGTERM)");
    // On Linux the status of a child killed without a core dump is the bare signal number, so
    // SIGTERM serves as a status here and gives 143.
    EXPECT_EQ(exit_code_of(SIGTERM), 128 + SIGTERM);
    // The grandchild went too (it is a child of init's now, so it is only watched).
    bool gone = false;
    for (long end = monotonic_ms() + 5000; monotonic_ms() < end && !gone;) {
        // Signal 0 only asks whether the pid exists. A dead process still counts until its new
        // parent has collected it, hence the loop.
        gone = kill(grandchild, 0) != 0;
        usleep(5000);
    }
    EXPECT_TRUE(gone);
}

TEST_F(ChildGroup, RefusesAnOutputThatIsALinkAndDirectoriesThatAreNot) {
    std::string target = dir_ + "/target";
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), (dir_ + "/link").c_str()), 0);
    // In order: program, argv, env, dir, output.
    ChildSpec spec{"/bin/true", {"true"}, {}, dir_, dir_ + "/link"};
    std::string error;
    EXPECT_EQ(start_child(spec, &error), -1);
    EXPECT_EQ(error, dir_ + "/link: Too many levels of symbolic links");
    // The target keeps its text, which shows that the open was refused before O_TRUNC could empty
    // it.
    EXPECT_EQ(read_all(target), "keep");

    EXPECT_EQ(make_directory(dir_ + "/a/b/c", &error), 0) << error;
    EXPECT_EQ(make_directory(dir_ + "/a/b/c", &error), 0) << "one that exists is fine";
    // mkdir says EEXIST for a plain file too; the refusal comes from the check after the loop.
    EXPECT_EQ(make_directory(target, &error), -1);
    EXPECT_EQ(error, target + ": not a directory");
    // The link leads to a real directory, so only its being a link can be the reason for the
    // refusal.
    ASSERT_EQ(symlink((dir_ + "/a").c_str(), (dir_ + "/dirlink").c_str()), 0);
    EXPECT_EQ(make_directory(dir_ + "/dirlink", &error), -1);
    EXPECT_EQ(error, dir_ + "/dirlink: a symbolic link");
}

TEST(ChildGroupPaths, FindsProgramsAndTails) {
    EXPECT_EQ(find_program("sh").empty(), false);
    EXPECT_EQ(find_program("/bin/sh"), "/bin/sh");
    EXPECT_EQ(find_program("no-such-program-anywhere"), "");
    // A regular file that exists, so the missing execute permission is what turns it down.
    EXPECT_EQ(find_program("/etc/passwd"), "") << "not executable";
    EXPECT_EQ(absolute_path(""), "");
    EXPECT_EQ(file_tail("/no/such/file", 10), "");
    std::string path = fake::temp_path("tail");
    fake::write_file(path, "abcdef");
    EXPECT_EQ(file_tail(path, 3), "def");
    // A max beyond the size gives the whole file, with no padding.
    EXPECT_EQ(file_tail(path, 100), "abcdef");
    unlink(path.c_str());
}

}  // namespace
}  // namespace wexla::platform
