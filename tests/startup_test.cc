// End-to-end tests of start-up: options, the boot order, the def-files and the exit codes,
// running the built program in a directory of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace wexla::e2e {
namespace {

/// A scratch directory with its own HOME, so that no file of the person running the tests
/// is found by the search.
class StartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir("startup");
        ASSERT_FALSE(dir_.empty());
        home_ = dir_ + "/home";
        mkdir(home_.c_str(), 0700);
        work_ = dir_ + "/work";
        mkdir(work_.c_str(), 0700);
    }
    void TearDown() override { remove_tree(dir_); }

    void write_work(const std::string& name, const std::string& text) {
        write_file(work_ + "/" + name, text);
    }
    std::string shipped(const std::string& name) {
        return read_file(std::string(WEXLA_SOURCE_DIR) + "/kernel/" + name);
    }

    /// Runs the program in the work directory with the given arguments and extra
    /// environment; standard input is empty.
    Ran run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        return run_program(WEXLA_BINARY, work_, args, home_, env);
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
        {{"--version"}, 0, kVersion, ""},
        {{"-d", "--version", "-x"}, 0, kVersion, ""},
        {{"--versions"}, 1, kUsage, ""},  // no other long option: '-' is an unknown letter
        {{"--"}, 1, kUsage, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Ran r = run(c.args);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST_F(StartupTest, LongHelpTellsTheEnvironmentAndTheManual) {
    Ran r = run({"--help"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.rfind(std::string(kUsage) + kOptions, 0), 0u) << r.out;
    for (const char* text :
         {"--help", "--version", "--strict", "WEXLA_PORT", "ttyUSB0 for /dev/ttyUSB0",
          "exec:COMMAND", "tcp:HOST:PORT", "telnet:HOST:PORT", "\n  WEXLA ", "HOME", "ETC",
          "COMSPEC", "TMP", "man wexla", "guide.md"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

TEST_F(StartupTest, MissingKernel) {
    write_work("wexla.def", "bye\n");
    Ran r = run({"-E", "bye"});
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
        Ran r = run(c.args);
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
        {"wexla.def read after kernel bye",
         std::string(kSmallKernel) + "bye\n",
         "oops\n",
         {},
         1,
         "oops ?\nwexla: wexla.def: def-file corrupt\n"},
        {"kernel error",
         std::string(kSmallKernel) + "1 nosuch\n",
         "",
         {"-E", "bye"},
         1,
         "nosuch ?\nwexla: kernel.def: error\n"},
        // A command word is refused in a def-file but runs as an exec word.
        {"command word in file",
         std::string(kSmallKernel) + "cmd\n",
         "",
         {},
         1,
         "cmd is command word\nwexla: kernel.def: error\n"},
        {"command word as exec word", kSmallKernel, "nosuch\n", {"-E", "cmd", "bye"}, 0, ""},
        // Without wexla.def, or with it, the driver comes next; it is missing here.
        {"no wexla.def", kSmallKernel, "", {}, 1, kNoDriver},
        // Late exec words run only after the driver is open and init has run.
        {"late words", kSmallKernel, "", {"nosuch"}, 1, kNoDriver},
        {"-E ends the options",
         kSmallKernel,
         "",
         {"-E", "-e", "bye"},
         1,
         std::string("-e ?\n") + kNoDriver},
        {"-e ends the options", kSmallKernel, "", {"-e", "-E", "bye"}, 1, kNoDriver},
        // Def-files made on DOS: CR LF line ends and a Ctrl+Z at the end.
        {"crlf",
         "code ( comment end-code\r\ncode bye bye end-code\r\n( ok )\r\n\x1a nosuch",
         "",
         {"-E", "bye"},
         0,
         ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_work("kernel.def", c.kernel);
        std::string user = work_ + "/wexla.def";
        std::remove(user.c_str());
        if (!c.user.empty()) write_work("wexla.def", c.user);
        Ran r = run(c.args);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(StartupTest, BadPortValueIsNamedWithItsReasonAndEndsTheRun) {
    write_work("kernel.def", kSmallKernel);
    struct Case {
        const char* port;
        const char* reason;
    } cases[] = {
        {"tcp:127.0.0.1:99999", "port 99999 is outside 1-65535"},
        {"telnet:127.0.0.1:165536", "port 165536 is outside 1-65535"},
        {"tcp:127.0.0.1:65536", "port 65536 is outside 1-65535"},
        {"tcp:127.0.0.1:23x", "port \"23x\" is not a number"},
        {"foo:bar",
         "unknown port type \"foo:\" (use a device path, exec:, tcp:, telnet:, unix:, stdio: or "
         "replay:)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        Ran r = run({}, {std::string("WEXLA_PORT=") + c.port});
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.err, std::string("wexla: ") + c.port + ": " + c.reason + "\n" + kNoDriver);
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(StartupTest, EveryMessageCarriesTheSameProgramName) {
    // The name is cut to eight bytes as on DOS; the port's own reports use it too.
    std::string link = work_ + "/wexla-debug";
    ASSERT_EQ(symlink(WEXLA_BINARY, link.c_str()), 0);
    std::string kernel = std::string("WEXLA=") + WEXLA_SOURCE_DIR + "/kernel";
    Ran r = run_program(link, work_, {": w switch case \" never\" leave wait ; w bye"}, home_,
                        {kernel, "WEXLA_PORT=exec:true"});
    EXPECT_EQ(r.err, "wexla-de: exec:true: port closed: the command ended\nwait: port closed\n");
    Ran bad = run_program(link, work_, {"bye"}, home_, {kernel, "WEXLA_PORT=tcp:127.0.0.1:1"});
    EXPECT_EQ(bad.err,
              "wexla-de: tcp:127.0.0.1:1: Connection refused\nwexla-de: ZEP not installed\n");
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
        write_file(kernel, std::string(kSmallKernel) + "nosuch\n");
        Ran r = run({"-E", "bye"}, c.env);
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.err, "nosuch ?\nwexla: " + kernel + ": error\n");
        std::remove(kernel.c_str());
    }
}

TEST_F(StartupTest, ShippedKernelAndUserFile) {
    write_work("kernel.def", shipped("kernel.def"));
    write_work("wexla.def", shipped("wexla.def"));
    Ran r = run({"-E", "2", "3", "+", "depth", "2", "=", "drop", "bye"});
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
    Ran r = run({"-E", ": five 5 ;", "dump", "bye"});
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
}  // namespace wexla::e2e
