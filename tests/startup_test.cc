// End-to-end tests of start-up: options, the boot order, the def-files and the exit codes,
// running the built program in a directory of its own.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Result {
    std::string out, err;
    int rc = -1;
};

/// A scratch directory with its own HOME, so that no file of the person running the tests
/// is found by the search.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "wexla_startup_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        home_ = dir_ + "/home";
        mkdir(home_.c_str(), 0700);
        work_ = dir_ + "/work";
        mkdir(work_.c_str(), 0700);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }

    void write(const std::string& path, const std::string& text) {
        std::ofstream f(path, std::ios::binary);
        f << text;
    }
    void write_work(const std::string& name, const std::string& text) {
        write(work_ + "/" + name, text);
    }
    std::string shipped(const std::string& name) {
        std::ifstream f(std::string(WEXLA_SOURCE_DIR) + "/kernel/" + name, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    /// Runs the program in the work directory with the given arguments and extra
    /// environment; standard input is empty.
    Result run(std::vector<std::string> args, std::vector<std::string> env = {}) {
        int out_pipe[2], err_pipe[2];
        EXPECT_EQ(pipe(out_pipe), 0);
        EXPECT_EQ(pipe(err_pipe), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out_pipe[1], 1);
            dup2(err_pipe[1], 2);
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
            close(out_pipe[0]);
            close(err_pipe[0]);
            if (chdir(work_.c_str()) != 0) _exit(127);
            unsetenv("WEXLA");
            unsetenv("ETC");
            unsetenv("WEXLA_PORT");
            setenv("HOME", home_.c_str(), 1);
            for (std::string& e : env) putenv(e.data());
            std::vector<char*> argv{const_cast<char*>(WEXLA_BINARY)};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(WEXLA_BINARY, argv.data());
            _exit(127);
        }
        close(out_pipe[1]);
        close(err_pipe[1]);
        Result r;
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        std::string* sinks[2] = {&r.out, &r.err};
        int open_fds = 2;
        while (open_fds > 0) {
            if (poll(fds, 2, 10000) <= 0) break;  // a hung program fails the test below
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
        for (pollfd& p : fds)
            if (p.fd >= 0) close(p.fd);
        int status = 0;
        waitpid(pid, &status, 0);
        r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return r;
    }

    std::string dir_, home_, work_;
};

const char kUsage[] = "usage: wexla [-dhV] [-D <dict-name>] [-eE] [<word>...]\n";
const char kOptions[] =
    "  -d   ignore dumped-dictionary\n"
    "  -D   dictionary name\n"
    "  -e   exec\n"
    "  -E   exec before reading def-file\n"
    "  -h   help\n"
    "  -V   print version\n";
const char kVersion[] = "wexla ver0.12(zep) Apr-09-1995\n";
const char kNoDriver[] = "wexla: ZEP not installed\n";

// A kernel of the few words the tests need, all from the core instruction set.
const char kSmallKernel[] =
    "code ( comment end-code\n"
    "code bye bye end-code\n"
    "code command last ldb 8 putmc end-code\n"
    "code cmd end-code command ( a word refused in files )\n";

TEST_F(StartupTest, HelpVersionAndBadOptions) {
    struct Case {
        std::vector<std::string> args;
        int rc;
        std::string out, err;
    } cases[] = {
        {{"-h"}, 2, std::string(kUsage) + kOptions, ""},
        {{"-?"}, 2, std::string(kUsage) + kOptions, ""},
        {{"-x"}, 1, kUsage, ""},
        {{"-dx"}, 1, kUsage, ""},
        {{"-V"}, 2, kVersion, ""},
        {{"-dV"}, 2, kVersion, ""},
        {{"-", "-V"}, 2, kVersion, ""},
        {{"-D"}, 1, kUsage, "wexla: -D: missing operand\n"},
        {{"-d", "-D"}, 1, kUsage, "wexla: -D: missing operand\n"},
        {{"-D", std::string(300, 'n')}, 1, kUsage, "wexla: -D: dictionary name too long\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Result r = run(c.args);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(StartupTest, MissingKernel) {
    write_work("wexla.def", "bye\n");
    Result r = run({"-E", "bye"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "wexla: missing kernel.def\n");
}

TEST_F(StartupTest, ImageNameFromTheOperandOfD) {
    // With the image found, start-up loads it instead of looking for kernel.def; a file that
    // is no image is refused. With -d, or without the image, kernel.def is looked for.
    write_work("bar.dic", "not an image");
    struct Case {
        std::vector<std::string> args;
        bool image_tried;
    } cases[] = {
        {{"-Dfoo", "bar.dic"}, true},
        {{"-D", "bar.dic", "-d"}, false},
        {{"-D", "foo.dic"}, false},
        {{}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "no options" : c.args[0]);
        Result r = run(c.args);
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.err.find("missing kernel.def") == std::string::npos, c.image_tried) << r.err;
    }
}

TEST_F(StartupTest, BootOrderAndExitCodes) {
    struct Case {
        const char* name;
        std::string kernel, user;
        std::vector<std::string> args;
        int rc;
        std::string err;
    } cases[] = {
        // -E: the words run before wexla.def, which is not read after bye.
        {"early bye", kSmallKernel, "nosuch\n", {"-E", "bye"}, 0, ""},
        {"early words go on", kSmallKernel, "bye\n", {"-E", "nosuch"}, 0, "nosuch ?\n"},
        // bye in kernel.def skips the rest of it; start-up goes on with wexla.def.
        {"kernel bye", std::string(kSmallKernel) + "bye nosuch\n", "bye\n", {}, 0, ""},
        {"wexla.def read after kernel bye", std::string(kSmallKernel) + "bye\n", "oops\n", {}, 1,
         "oops ?\nwexla: wexla.def: def-file corrupt\n"},
        {"kernel error", std::string(kSmallKernel) + "1 nosuch\n", "", {"-E", "bye"}, 1,
         "nosuch ?\nwexla: kernel.def: error\n"},
        // A command word is refused in a def-file but runs as an exec word.
        {"command word in file", std::string(kSmallKernel) + "cmd\n", "", {}, 1,
         "cmd is command word\nwexla: kernel.def: error\n"},
        {"command word as exec word", kSmallKernel, "nosuch\n", {"-E", "cmd", "bye"}, 0, ""},
        // Without wexla.def, or with it, the driver comes next; it is missing here.
        {"no wexla.def", kSmallKernel, "", {}, 1, kNoDriver},
        // Late exec words run only after the driver is open and init has run.
        {"late words", kSmallKernel, "", {"nosuch"}, 1, kNoDriver},
        {"-E ends the options", kSmallKernel, "", {"-E", "-e", "bye"}, 1,
         std::string("-e ?\n") + kNoDriver},
        {"-e ends the options", kSmallKernel, "", {"-e", "-E", "bye"}, 1, kNoDriver},
        // Def-files made on DOS: CR LF line ends and a Ctrl+Z at the end.
        {"crlf", "code ( comment end-code\r\ncode bye bye end-code\r\n( ok )\r\n\x1a nosuch",
         "", {"-E", "bye"}, 0, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_work("kernel.def", c.kernel);
        std::string user = work_ + "/wexla.def";
        std::remove(user.c_str());
        if (!c.user.empty()) write_work("wexla.def", c.user);
        Result r = run(c.args);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(StartupTest, SearchesWexlaHomeAndEtc) {
    std::string etc = dir_ + "/etc";
    mkdir(etc.c_str(), 0700);
    std::string backslashed = etc;
    for (char& c : backslashed)
        if (c == '/') c = '\\';
    struct Case {
        const char* where;
        std::string dir;
        std::vector<std::string> env;
    } cases[] = {
        {"HOME", home_, {}},
        {"ETC", etc, {"ETC=" + etc}},
        {"WEXLA with backslashes", etc, {"WEXLA=" + backslashed}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.where);
        std::string kernel = c.dir + "/kernel.def";
        write(kernel, std::string(kSmallKernel) + "nosuch\n");
        Result r = run({"-E", "bye"}, c.env);
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.err, "nosuch ?\nwexla: " + kernel + ": error\n");
        std::remove(kernel.c_str());
    }
}

TEST_F(StartupTest, ShippedKernelAndUserFile) {
    write_work("kernel.def", shipped("kernel.def"));
    write_work("wexla.def", shipped("wexla.def"));
    Result r = run({"-E", "2", "3", "+", "depth", "2", "=", "drop", "bye"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");
    r = run({"-E", "forth"});  // the keyboard has ended: the prompt leaves as bye would
    EXPECT_EQ(r.rc, 0);
    r = run({});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, kNoDriver);
}

TEST_F(StartupTest, DumpedImageReplacesTheDefFiles) {
    write_work("kernel.def", shipped("kernel.def"));
    Result r = run({"-E", ": five 5 ;", "dump", "bye"});
    ASSERT_EQ(r.rc, 0) << r.err;
    std::remove((work_ + "/kernel.def").c_str());
    write_work("wexla.def", "nosuch\n");  // not read while the image is used
    r = run({"-E", "five", ".", "bye"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "5 ");
    EXPECT_EQ(r.err, "");
    r = run({"-d", "-E", "bye"});
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "wexla: missing kernel.def\n");
}

}  // namespace
