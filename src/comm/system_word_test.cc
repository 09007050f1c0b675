// Tests of the word system: its stack effect, the run of a real command line, and its
// failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/fake/fake_process.h"
#include "platform/posix/posix_process.h"
#include "testing/temp_path.h"
#include "testing/test_machine.h"
#include "vm/engine.h"
#include "vm/stack.h"

namespace wexla::vm {
namespace {

namespace fs = std::filesystem;

constexpr Addr kCode = 0x5000;
constexpr Addr kLine = 0x6000;
constexpr int kSystem = 100, kExit = 49;

struct SystemWord : ::testing::Test {
    // Runs system on the command line stored at kLine; returns the engine's code.
    int run_system(const std::string& line, bool push = true) {
        m.ds.store_string(kLine, line);
        if (push) data_push(m, static_cast<Cell>(kLine));
        t.poke(kCode, {kSystem, kExit});
        return engine(m, kCode);
    }
    fake::TestMachine t;
    Machine& m = t.m;
};

TEST_F(SystemWord, RunsACommandLineAndPushesItsResult) {
    char tmpl[] = "/tmp/wexla-system-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path root = tmpl, dir = root / "work", pipes = root / "pipes";
    fs::create_directory(dir);
    fs::create_directory(pipes);
    fs::path old_cwd = fs::current_path();
    fs::current_path(dir);
    for (int i : {3, 1, 2}) std::ofstream("file" + std::to_string(i)) << std::string(i * 1000, 'x');

    const char* old_tmp = std::getenv("TMP");
    std::string saved_tmp = old_tmp ? old_tmp : "";
    setenv("TMP", pipes.c_str(), 1);
    posix::PosixProcessRunner runner;
    m.proc = &runner;
    EXPECT_EQ(run_system("ls -l | sort -k5 -n > out.txt"), 0);
    EXPECT_EQ(data_depth(m), 1);
    EXPECT_EQ(data_pop(m), 0);
    EXPECT_EQ(t.err.text, "");

    // The listing comes out by size; only out.txt was added, and no pipe file is left.
    std::ifstream out("out.txt");
    std::vector<long> sizes;
    for (std::string line; std::getline(out, line);) {
        std::istringstream fields(line);
        std::string f[5];
        for (auto& x : f) fields >> x;
        if (line.rfind("total", 0) != 0) sizes.push_back(std::stol(f[4]));
    }
    EXPECT_EQ(sizes, (std::vector<long>{1000, 2000, 3000}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
    EXPECT_TRUE(fs::is_empty(pipes));

    EXPECT_EQ(run_system("sh -c \"exit 7\""), 0);
    EXPECT_EQ(data_pop(m), 7);

    if (old_tmp)
        setenv("TMP", saved_tmp.c_str(), 1);
    else
        unsetenv("TMP");
    fs::current_path(old_cwd);
    fs::remove_all(root);
}

TEST_F(SystemWord, ChildSeesWhatScriptsWroteToTheirOpenFiles) {
    char tmpl[] = "/tmp/wexla-system-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    fs::path root = tmpl;
    fs::path written = root / "written.txt", copy = root / "copy.txt";
    // A file a script opened and wrote to, still open and not yet flushed.
    std::FILE* fp = std::fopen(written.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    m.lib.files.push_back(std::make_unique<ScriptFile>(fp, false));
    std::fputs("hello\n", fp);
    posix::PosixProcessRunner runner;
    m.proc = &runner;
    EXPECT_EQ(run_system("cp " + written.string() + " " + copy.string()), 0);
    EXPECT_EQ(data_pop(m), 0);
    EXPECT_EQ(fake::read_file(copy.string()), "hello\n");
    m.lib.files.clear();
    fs::remove_all(root);
}

TEST_F(SystemWord, Failures) {
    fake::FakeProcessRunner proc;
    proc.environment["PATH"] = "/bin";
    m.proc = &proc;
    // A failed command line is a result, not a failed run.
    EXPECT_EQ(run_system("a |"), 0);
    EXPECT_EQ(data_pop(m), -1);
    EXPECT_EQ(t.err.take(), "xsystem: syntax error\n");

    // No address: nothing runs, and the run fails at the checkpoint.
    EXPECT_EQ(run_system("ls", false), -1);
    EXPECT_EQ(t.err.take(), "stack underflow\n");
    EXPECT_TRUE(proc.runs.empty());

    m.proc = nullptr;
    EXPECT_EQ(run_system("ls"), 0);
    EXPECT_EQ(data_pop(m), -1);
    EXPECT_EQ(t.err.take(), "xsystem: no process runner\n");
}

TEST_F(SystemWord, CommandLineAtTheEndOfTheDataSpace) {
    fake::FakeProcessRunner proc;
    proc.environment["PATH"] = "/bin";
    proc.add_program("/bin/ls");
    m.proc = &proc;
    t.poke(0xFFFC, {'l', 's', ' ', 'y'});  // no NUL before the end: the text stops there
    data_push(m, static_cast<Cell>(0xFFFC));
    t.poke(kCode, {kSystem, kExit});
    EXPECT_EQ(engine(m, kCode), 0);
    EXPECT_EQ(data_pop(m), 0);
    ASSERT_EQ(proc.runs.size(), 1u);
    EXPECT_EQ(proc.runs[0].argv, (std::vector<std::string>{"ls", "y"}));
}

}  // namespace
}  // namespace wexla::vm
