// wexla-fleet from the outside: ports that pass, fail and time out, each with its exact output;
// its lines, TAP and JUnit read back by the parsers CI tools use; Ctrl+C; the live table on a
// terminal; bad ports files and command lines; its help, version and manual page.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fleet_checks.h"
#include "run_program.h"
#include "testing/ser2net.h"

namespace wexla::e2e {
namespace {

// Runs the built fleet program as a child process and judges it by its exit status, its output,
// its report files and the processes it leaves. Tests that need only the result use
// Fleet::fleet(), which returns once the program has ended; those that send signals or need a
// terminal fork it themselves and hold its pid meanwhile. Each test has a fresh directory in which
// the program also runs, so relative names and the default fleet-out land there. Some hanging
// ports write their pid to a file, which tells a test that the run has begun and, later, which
// process must be gone.
const std::string kSource = WEXLA_SOURCE_DIR;
const std::string kFleet = WEXLA_FLEET_BINARY;
// Contains spaces, so the ports files below put it in quotes to keep it one field.
const std::string kHost = "exec:sh " + kSource + "/examples/host.sh";

// The login example's words, as CI would give them.
std::vector<std::string> login_words() {
    // The leading "--" separates the fleet's own options and ports files from the words to run, so
    // this list goes last on a command line.
    return {"--",    "include",           kSource + "/examples/login.wx",
            "login", "\" hostname\" run", "\" count 3\" run",
            "bye"};
}

// The first list is taken by value and extended, so the caller's own list stays as it was.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// lstat does not follow links, so a dangling link counts as existing too.
bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Polls every 10 ms for up to ms milliseconds. Signal 0 sends nothing and only asks whether the
// pid exists; ESRCH is the one answer taken as gone. The processes asked about are children of the
// runs, not of the test, so waitpid() could not be used for them. One that has ended but is not
// yet reaped still counts as present, which is why callers allow some seconds.
bool process_gone(pid_t pid, int ms) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         std::chrono::steady_clock::now() < end; usleep(10000))
        if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    return false;
}

class Fleet : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir("fleet");
        ASSERT_FALSE(dir_.empty());
        // A port nothing listens on: one the system just had free.
        refused_ = "tcp:127.0.0.1:" + std::to_string(free_tcp_port());
        // Three ports that log in, one that is refused and one that hangs. In the last, exec
        // replaces the shell by sleep under the same pid, so the number that $$ wrote to
        // silent.pid is that of the sleep itself.
        write_file(dir_ + "/ports",
                   "# the demo hosts, one named by its line, one by the fleet's name\n"
                   "alpha  '" +
                       kHost +
                       "'  HOST_NAME=alpha\n"
                       "beta   \"exec:HOST_NAME=$WEXLA_FLEET_NAME sh " +
                       kSource +
                       "/examples/host.sh\"\n"
                       "gamma  '" +
                       kHost +
                       "' HOST_NAME=gamma   # the last that passes\n"
                       "nobody " +
                       refused_ +
                       "\n"
                       "silent 'exec:echo $$ >" +
                       dir_ + "/silent.pid; exec sleep 60'\n");
    }
    void TearDown() override { remove_tree(dir_); }

    static int free_tcp_port() { return fake::free_port(); }

    // Runs the fleet to its end with the shipped kernel directory in WEXLA. File names in args are
    // relative to dir_.
    Ran fleet(const std::vector<std::string>& args, int seconds = 60) {
        return run_program(kFleet, dir_, args, dir_, {"WEXLA=" + kSource + "/kernel"}, "", seconds);
    }

    std::string dir_, refused_;
};

TEST_F(Fleet, EachPortPassesFailsOrTimesOutAndTheReportsSayWhich) {
    auto begin = std::chrono::steady_clock::now();
    Ran r = fleet(joined({"--timeout", "2", "--junit", "report.xml", "ports"}, login_words()));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.err, "");
    // The limit is the 2 s timeout plus 5 s for ending the run, far below the 60 s that the silent
    // port would sleep.
    EXPECT_LT(seconds, 2 + 5) << "the silent run outlived its SIGTERM's grace";

    // One line per port as it finishes, then the summary: failed ports first, in the order of
    // the file, each with its status and last message; then the closing line.
    const std::string summary_at = "\n\n";
    // The first empty line divides the output. For "A\n\nB\n" the break is at 1: lines takes two
    // characters, "A\n", and summary starts at 3 with "B\n". Without a break the arithmetic on
    // npos would be meaningless, hence the ASSERT.
    ASSERT_NE(r.out.find(summary_at), std::string::npos) << r.out;
    std::string lines = r.out.substr(0, r.out.find(summary_at) + 1);
    std::string summary = r.out.substr(r.out.find(summary_at) + 2);
    // The silent port showed nothing at all: its line has no message.
    EXPECT_TRUE(std::regex_match(summary, std::regex("FAIL nobody exit 1: [^\n]+\n"
                                                     "FAIL silent timed out after 2 s\n"
                                                     "PASS alpha [0-9]+\\.[0-9] s\n"
                                                     "PASS beta [0-9]+\\.[0-9] s\n"
                                                     "PASS gamma [0-9]+\\.[0-9] s\n"
                                                     "3 passed, 1 failed, 1 timed out\n")))
        << summary;
    // The ports run side by side and may finish in any order, so their lines are gathered in a
    // set. Five different lines are required, and each must come back word for word in the
    // summary, its seconds included.
    std::set<std::string> finished;
    for (size_t from = 0; from < lines.size();) {
        size_t end = lines.find('\n', from);
        finished.insert(lines.substr(from, end - from));
        from = end + 1;
    }
    EXPECT_EQ(finished.size(), 5u) << lines;
    for (const std::string& line : finished)
        EXPECT_NE(summary.find(line + "\n"), std::string::npos) << line;

    for (const char* host : {"alpha", "beta", "gamma"})
        EXPECT_EQ(read_file(dir_ + "/fleet-out/" + std::string(host) + "/output.txt"),
                  login_transcript(host))
            << host;
    std::string nobody = read_file(dir_ + "/fleet-out/nobody/output.txt");
    EXPECT_NE(nobody.find(refused_ + ": "), std::string::npos) << nobody;

    // The silent one's device went with it: ending wexla ended what it ran.
    pid_t silent = 0;
    // If the file is missing or empty, silent stays 0 and the ASSERT stops the test; kill() with
    // pid 0 would address the test's own process group.
    std::ifstream(dir_ + "/silent.pid") >> silent;
    ASSERT_GT(silent, 0);
    EXPECT_TRUE(process_gone(silent, 3000));

    std::string problem;
    auto cases = junit_cases(dir_ + "/report.xml", &problem);
    EXPECT_EQ(problem, "");
    // Fatal, because the lookups by name below would add an empty case for a name that is missing.
    ASSERT_EQ(cases.size(), 5u);
    EXPECT_FALSE(cases["alpha"].failed);
    EXPECT_FALSE(cases["gamma"].failed);
    EXPECT_TRUE(cases["nobody"].failed);
    EXPECT_NE(cases["nobody"].message.find("'exit 1'"), std::string::npos);
    EXPECT_TRUE(cases["silent"].failed);
    EXPECT_NE(cases["silent"].message.find("'timed out after 2 s'"), std::string::npos);
}

TEST_F(Fleet, TapOnStandardOutputPassesTheParserOfProve) {
    if (!have_tool("perl")) GTEST_SKIP() << "perl is not installed";
    write_file(dir_ + "/two", "nobody " + refused_ + "\ndemo '" + kHost + "'\n");
    // With -j 1 the ports run one after the other, so the points come in the order of the file and
    // can be compared as a list.
    Ran r = fleet(joined({"--tap", "-j", "1", "two"}, login_words()));
    EXPECT_EQ(r.rc, 1);
    write_file(dir_ + "/out.tap", r.out);
    std::string plan, problem;
    std::vector<std::string> points = tap_points(dir_ + "/out.tap", &plan, &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(plan, "1..2");
    EXPECT_EQ(points, (std::vector<std::string>{"not ok nobody", "ok demo"})) << r.out;
    EXPECT_NE(r.out.find("\n# 1 passed, 1 failed\n"), std::string::npos) << r.out;
}

TEST_F(Fleet, CtrlCStopsEveryRunAndReportsThemInterrupted) {
    // Two ports hang and -j 2 gives them both places, so the third is still waiting for its turn
    // when the signal comes. That covers a port that is interrupted before it starts.
    write_file(dir_ + "/slow", "s1 'exec:echo $$ >" + dir_ +
                                   "/s1.pid; exec sleep 60'\n"
                                   "s2 'exec:echo $$ >" +
                                   dir_ +
                                   "/s2.pid; exec sleep 60'\n"
                                   "later '" +
                                   kHost + "'\n");
    std::vector<std::string> args =
        joined({kFleet, "-j", "2", "--junit", "report.xml", "slow"}, login_words());
    // Forked here because the test has to signal the program while it runs. Standard output and
    // standard error share out.txt. The child leaves by _exit if something fails, so it does not
    // run the test program's exit handlers or flush its buffers a second time.
    pid_t pid = fork();
    if (pid == 0) {
        int out = open((dir_ + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        if (chdir(dir_.c_str()) != 0) _exit(127);
        setenv("WEXLA", (kSource + "/kernel").c_str(), 1);
        std::vector<char*> argv;
        // The pointers lead into args, which was built before the fork and outlives the execv
        // call.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(kFleet.c_str(), argv.data());
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    pid_t s1 = 0, s2 = 0;
    // Both pids must be there before the signal is sent, or a run might not have started yet. A
    // file that is missing or still empty leaves its pid at 0, and the loop reads it again after
    // 20 ms, for 10 s at most.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         (s1 <= 0 || s2 <= 0) && std::chrono::steady_clock::now() < end; usleep(20000)) {
        std::ifstream(dir_ + "/s1.pid") >> s1;
        std::ifstream(dir_ + "/s2.pid") >> s2;
    }
    ASSERT_GT(s1, 0);
    ASSERT_GT(s2, 0);
    // The signal goes to the fleet alone, not to a process group as a terminal's Ctrl+C would, so
    // the runs end only if the fleet ends them.
    kill(pid, SIGINT);
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    // Once waitpid() has reaped the child, kill() no longer finds it. This branch is therefore for
    // a fleet still running after 1000 rounds of 10 ms, about 10 s; it is killed so that it does
    // not outlive the test.
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the fleet did not end on SIGINT";
    }
    EXPECT_TRUE(WIFEXITED(status));
    // 130 is 128 plus SIGINT's number 2, the status shells give for an interrupted command.
    // WIFEXITED above makes sure that the fleet returned it itself and was not killed by the
    // signal.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    std::string out = read_file(dir_ + "/out.txt");
    EXPECT_NE(out.find("\nFAIL s1 interrupted\nFAIL s2 interrupted\nFAIL later interrupted\n"
                       "0 passed, 0 failed, 3 interrupted\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(process_gone(s1, 3000));
    EXPECT_TRUE(process_gone(s2, 3000));
    EXPECT_FALSE(exists(dir_ + "/fleet-out/later")) << "a run that never started left nothing";
    std::string problem;
    auto cases = junit_cases(dir_ + "/report.xml", &problem);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(cases.size(), 3u);
    for (auto& [name, c] : cases) {
        EXPECT_TRUE(c.failed) << name;
        EXPECT_NE(c.message.find("'interrupted'"), std::string::npos) << name << c.message;
    }
}

TEST_F(Fleet, ASecondCtrlCDoesNotWaitForTheGrace) {
    // A run that shrugs off SIGTERM (its group's sleeps die, the loop goes on).
    write_file(dir_ + "/stubborn.sh",
               "#!/bin/sh\ntrap '' TERM\necho $$ >\"$WEXLA_FLEET_NAME.pid\"\n"
               "while :; do sleep 1; done\n");
    chmod((dir_ + "/stubborn.sh").c_str(), 0755);
    write_file(dir_ + "/one", "mule tcp:h:1\n");
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(dir_.c_str()) != 0) _exit(127);
        execl(kFleet.c_str(), kFleet.c_str(), "--wexla", "./stubborn.sh", "one", "--", "bye",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    pid_t mule = 0;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         mule <= 0 && std::chrono::steady_clock::now() < end; usleep(20000))
        std::ifstream(dir_ + "/fleet-out/mule/mule.pid") >> mule;
    ASSERT_GT(mule, 0);
    kill(pid, SIGINT);
    // Half a second lets the fleet act on the first signal. It also keeps the two apart: a second
    // SIGINT sent while the first was still pending would merge with it. waitpid() returning 0
    // means that the child is still running.
    usleep(500000);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the first waits for the grace";
    auto second = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    int status = 0;
    for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - second).count();
    // A fleet that had to be killed here has already used up about 10 s, so the check on waited
    // fails as well.
    if (kill(pid, 0) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_LT(waited, 3.0) << "the second Ctrl+C waited for the grace";
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // The script ignores SIGTERM, so its end shows that the fleet went further than that signal.
    EXPECT_TRUE(process_gone(mule, 3000));
}

TEST_F(Fleet, OnATerminalARunningTableIsRedrawnBelowTheFinishedPorts) {
    write_file(dir_ + "/two", "quick '" + kHost + "'\nslow 'exec:sleep 60'\n");
    int master = -1;
    winsize ws{};
    ws.ws_row = 24;
    ws.ws_col = 60;
    // forkpty gives the child a terminal of 24 rows and 60 columns as its standard input, output
    // and error, while the test reads the other side through master.
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir_.c_str()) != 0) _exit(127);
        setenv("WEXLA", (kSource + "/kernel").c_str(), 1);
        std::vector<std::string> args = joined({kFleet, "--timeout", "1.5", "two"}, login_words());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(kFleet.c_str(), argv.data());
        _exit(127);
    }
    std::string screen;
    // The output has to be read while the fleet runs: a terminal holds only a limited amount, and
    // a full one would block the writer. The whole stream is kept, escape sequences included,
    // since those are what is checked.
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < end;)
        if (!read_ready(master, &screen, 200)) break;
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The table: a row for the slow port with its seconds, redrawn in place (cursor up, clear).
    EXPECT_TRUE(std::regex_search(screen, std::regex("  slow +[01] s"))) << screen;
    // ESC[2A moves the cursor up two lines, one for each of the two running ports, and ESC[J
    // clears from there to the end of the screen.
    EXPECT_NE(screen.find("\r\x1b[2A\x1b[J"), std::string::npos) << "two rows, drawn over";
    EXPECT_NE(screen.find("\x1b[2A\x1b[JPASS quick "), std::string::npos)
        << "the finished port replaces the table, which comes back under it\n"
        << screen;
    EXPECT_NE(screen.find("FAIL slow timed out after 1.5 s"), std::string::npos) << screen;
    // The terminal turns each "\n" the fleet writes into "\r\n".
    EXPECT_NE(screen.find("1 passed, 0 failed, 1 timed out\r\n"), std::string::npos) << screen;
    // Never wider than the terminal.
    for (size_t from = 0; from < screen.size();) {
        size_t end = screen.find('\n', from);
        if (end == std::string::npos) end = screen.size();
        std::string line = screen.substr(from, end - from);
        // Rows of the table are known by their two leading spaces. size() counts bytes, among them
        // the "\r" at the end, so the limit is a little above the 60 columns.
        if (line.rfind("  ", 0) == 0) {
            EXPECT_LT(line.size(), 60u + 8) << line;
        }
        from = end + 1;
    }
}

TEST_F(Fleet, ABadPortsFileOrCommandLineRunsNothing) {
    write_file(dir_ + "/bad", "ok tcp:h:1\n\nno-port\n");
    write_file(dir_ + "/bad.yaml", "connection: &a\n  accepter: udp,2000\n");
    write_file(dir_ + "/twice", "a tcp:h:1\na tcp:h:2\n");
    // Some cases hold two mistakes and so fix the order of the checks. A bad -j or missing words
    // are reported before the ports file is read, and a fault in the ports file before the missing
    // program.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"bad", "--", "bye"},
         "wexla-fleet: bad:3: a port needs a name and a port: NAME PORT [KEY=VALUE ...]\n"},
        {{"--ser2net", "bad.yaml", "--", "bye"},
         "wexla-fleet: bad.yaml:2: the accepter \"udp,2000\" is not telnet or tcp over TCP "
         "(udp)\n"},
        {{"twice", "--", "bye"},
         "wexla-fleet: twice:2: the name a is taken already (at twice:1)\n"},
        {{"missing", "--", "bye"}, "wexla-fleet: missing: cannot be read\n"},
        {{"--wexla", "/no/such/wexla", "twice", "--", "bye"},
         "wexla-fleet: twice:2: the name a is taken already (at twice:1)\n"},
        {{"-j", "many", "bad", "--", "bye"},
         "wexla-fleet: -j takes a number from 1 to 10000, not \"many\"\n"
         "Try 'wexla-fleet --help' for more.\n"},
        {{"bad"},
         "wexla-fleet: no words to run: give them after --\n"
         "Try 'wexla-fleet --help' for more.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        Ran r = fleet(c.args);
        EXPECT_EQ(r.rc, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_FALSE(exists(dir_ + "/fleet-out"));
    }
    write_file(dir_ + "/one", "a tcp:h:1\n");
    // With a ports file that is in order, the missing program is what gets reported.
    Ran r = fleet({"--wexla", "/no/such/wexla", "one", "--", "bye"});
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.err, "wexla-fleet: cannot find the program /no/such/wexla to run\n");
    // Ports from standard input.
    r = run_program(kFleet, dir_, {"-", "--", "bye"}, dir_, {}, "x/y tcp:h:1\n");
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.err,
              "wexla-fleet: (standard input):1: the name \"x/y\" has a character other than "
              "letters, digits, .-_@\n");
}

// The text of the guide's fenced block whose first line is first ("" when there is none).
std::string guide_block(const std::string& first) {
    std::string guide = read_file(kSource + "/docs/guide.md");
    // The line breaks on both sides make first match a whole line only. at is the break before the
    // block and end the one before the closing fence, so a length of end - at from at + 1 keeps
    // the block's last line break: "\nA\nB\n```" gives at 0, end 4 and "A\nB\n".
    size_t at = guide.find("\n" + first + "\n");
    if (at == std::string::npos) return "";
    size_t end = guide.find("\n```", at);
    return guide.substr(at + 1, end - at);
}

TEST_F(Fleet, TheGuidesPortsFileAndSer2netConfigurationGiveThePortsItSays) {
    write_file(dir_ + "/lab.txt", guide_block("# lab.txt: the boards of rack 1"));
    // --list prints the ports as the fleet has read them. The demo port is quoted again because it
    // contains spaces.
    Ran r = fleet({"--list", "lab.txt"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out,
              "rack1-imx8 telnet:lab1:2001 BOARD=imx8\n"
              "rack1-rpi4 telnet:lab1:2002 BOARD=rpi4\n"
              "rack1-bench /dev/ttyUSB0\n"
              "demo 'exec:sh /usr/share/wexla/examples/host.sh' HOST_NAME=demo\n");
    write_file(dir_ + "/lab1.yaml", guide_block("# /etc/ser2net.yaml on lab1"));
    r = fleet({"--list", "--ser2net", "lab1.yaml", "--host", "lab1"});
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out,
              "rack1-imx8 telnet:lab1:2001\n"
              "rack1-rpi4 telnet:lab1:2002\n"
              "rack1-psu tcp:lab1:2003\n");
    EXPECT_FALSE(exists(dir_ + "/fleet-out")) << "a list runs nothing";
}

TEST_F(Fleet, HelpVersionAndTheManualPage) {
    Ran help = fleet({"--help"});
    EXPECT_EQ(help.rc, 0);
    EXPECT_EQ(help.out.rfind("Usage: wexla-fleet ", 0), 0u) << help.out;
    Ran version = fleet({"--version"});
    EXPECT_EQ(version.rc, 0);
    // The string literals are joined at compile time, so WEXLA_VERSION has to be a literal itself.
    EXPECT_EQ(version.out, "wexla-fleet " WEXLA_VERSION "\n");

    // Stands after the checks of help and version, so those are made on a machine without groff
    // too.
    if (!have_tool("groff")) GTEST_SKIP() << "groff is not installed";
    const std::string page = kSource + "/man/wexla-fleet.1";
    std::string text, warnings;
    for (const char* width : {"-rLL=60n", "-rLL=120n"}) {
        // -ww turns on all of groff's warnings, which go to a file so that they do not mix with
        // the text. The -P options make the terminal driver leave out colour, bold, underline and
        // overstriking, so the searches below meet plain characters.
        EXPECT_EQ(shell_output(std::string("groff -man -Tutf8 -ww -P-cbou ") + width + " '" + page +
                                   "' 2>'" + dir_ + "/warnings'",
                               &text),
                  0);
        EXPECT_EQ(read_file(dir_ + "/warnings"), "") << width;
    }
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "PORTS FILES",
                                "ENVIRONMENT", "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
        EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    // Every option of the help has a paragraph, every exit status is there.
    std::regex option("(^|\\n) +(-[a-zA-Z], )?(--[a-z0-9]+)");
    // Group 2 is the short form with its comma and space, group 3 the long one. An option without
    // a short form leaves group 2 empty, so --tap is sought as "--tap" alone, at the seven columns
    // where the page's paragraphs begin.
    int options = 0;
    for (std::sregex_iterator i(help.out.begin(), help.out.end(), option), end; i != end; ++i) {
        ++options;
        std::string name = (*i)[2].str() + (*i)[3].str();
        EXPECT_NE(text.find("\n       " + name), std::string::npos) << name;
    }
    // Without a lower bound, a help text that the pattern no longer matches would pass with
    // nothing checked.
    EXPECT_GE(options, 9);
    // The space after each number keeps "1" from being found in "130".
    for (const char* code : {"\n       0 ", "\n       1 ", "\n       2 ", "\n       130 "})
        EXPECT_NE(text.find(code), std::string::npos) << code;
}

}  // namespace
}  // namespace wexla::e2e
