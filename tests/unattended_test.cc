// End-to-end tests of unattended runs through the built program: the exit status that halt
// gives from each place it may run, the count of failures, the file and line of a failure
// (where?), the far end's exit status (peerstatus), and the hangup piece of the wait
// construct on each kind of port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace wexla::e2e {
namespace {

// Each test writes its own kernel.def and wexla.def into a temporary directory, runs the built
// program there with chosen words, port and typed input, and checks the exit status and what was
// written. The fixture's def_files must come before run, and the files it writes serve each later
// run until it is called again. The serial test goes round run: it starts the program itself and
// reads its output as it comes, because it has to take the device away midway. Where a status
// alone could come from more than one path, the halts in the words use different numbers.
const std::string kSource = WEXLA_SOURCE_DIR;
// Objects in one source file are initialised in the order they stand, so this and kWexlaDef must
// stay below kSource, which their paths are built from.
const std::string kKernel = read_file(kSource + "/kernel/kernel.def");
const std::string kWexlaDef = read_file(kSource + "/kernel/wexla.def");

/// A directory with its own def-files: the shipped ones with text added at their ends. deinit
/// writes "[deinit]" (or what deinit_body says), so a test sees whether it ran.
class Unattended : public ::testing::Test {
  protected:
    // A failed ASSERT here keeps the test body from running. An empty kKernel is stopped at this
    // point, before def_files could write a kernel.def that holds nothing but the extra text.
    void SetUp() override {
        dir_ = make_temp_dir("unattended");
        ASSERT_FALSE(dir_.empty());
        ASSERT_FALSE(kKernel.empty());
    }
    void TearDown() override { remove_tree(dir_); }

    // The new deinit comes after the shipped text, with uniq? at 0 just for its definition and
    // back at 1 before wexla_extra is read. Line numbers expected in the where? test depend on the
    // three lines added here.
    void def_files(const std::string& kernel_extra = "", const std::string& wexla_extra = "",
                   const std::string& deinit_body = ".\" [deinit]\" cr") {
        write_file(dir_ + "/kernel.def", kKernel + kernel_extra);
        write_file(dir_ + "/wexla.def", kWexlaDef + "0 uniq? !\n: deinit " + deinit_body +
                                            " ;\n1 uniq? !\n" + wexla_extra);
    }
    Ran run(const std::vector<std::string>& args, const std::string& port = "exec:cat >/dev/null",
            const std::string& input = "", int seconds = 30) {
        std::vector<std::string> env;
        // An empty port leaves WEXLA_PORT out of the list instead of setting it to nothing.
        if (!port.empty()) env.push_back("WEXLA_PORT=" + port);
        return run_program(WEXLA_BINARY, dir_, args, dir_, env, input, seconds);
    }

    std::string dir_;
};

TEST_F(Unattended, HaltEndsWithItsStatusFromEachPlace) {
    struct Case {
        const char* place;
        std::string kernel_extra, wexla_extra;
        std::vector<std::string> args;
        // \x1d opens a command line and \r ends it. In the cases below \x1d is a literal of its
        // own wherever a hex digit follows, since "\x1d12" would be read as one longer escape and
        // not as that byte and the text 12.
        std::string input;
        int rc;
        std::string out;  // "[deinit]" shows that the end went through deinit and the shutdown
    } cases[] = {
        // Before the port is open: at once, with nothing after it and no deinit.
        {"kernel.def", "7 halt .\" [after]\"\n", "", {"-e"}, "", 7, ""},
        {"wexla.def", "", "8 halt .\" [after]\"\n", {}, "", 8, ""},
        {"-E word", "", "", {"-E", "9 halt .\" [after]\""}, "", 9, ""},
        // Once it is open: through deinit, the log and the port closed.
        {"init", "", ": init 10 halt ;\n", {".\" [words]\""}, "", 10, "[deinit]\n"},
        {"word given", "", "", {"11 halt .\" [after]\""}, "", 11, "[deinit]\n"},
        {"command line",
         "",
         "",
         {},
         "\x1d"
         "12 halt\r\x1d.\" [after]\"\r",
         12,
         "12 halt[deinit]\n"},
        {"forth prompt", "", "", {"forth", ".\" [after]\""}, "13 halt\r", 13, "13 halt[deinit]\n"},
        {"inside a wait",
         "",
         "",
         {": w switch timeout 1 14 halt wait .\" [after]\" ; w"},
         "",
         14,
         "[deinit]\n"},
        {"in brackets", "", "", {": w [ 18 halt ] ; w"}, "", 18, "[deinit]\n"},
        {"low 8 bits", "", "", {"300 halt"}, "", 44, "[deinit]\n"},
        {"negative", "", "", {"1 negate halt"}, "", 255, "[deinit]\n"},
        {"256 is 0", "", "", {"256 halt"}, "", 0, "[deinit]\n"},
    };
    // Both def-files are written anew for each case, so the extra text of one case can't reach the
    // next. For the statuses above 255 or below 0, the low 8 bits count: 300 - 256 = 44, -1 gives
    // 255 and 256 gives 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.place);
        def_files(c.kernel_extra, c.wexla_extra);
        Ran r = run(c.args, "exec:cat >/dev/null", c.input);
        EXPECT_EQ(r.rc, c.rc);
        // The whole output is compared, so a stray [after] or a second [deinit] fails the case
        // too. Typed lines are echoed, which is why "12 halt" stands before [deinit].
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.find("?"), std::string::npos) << r.err;
    }
}

TEST_F(Unattended, HaltInDeinitEndsItAndTheFirstStatusStands) {
    def_files("", "", ".\" [deinit]\" cr 15 halt .\" [after]\"");
    Ran r = run({});
    EXPECT_EQ(r.rc, 15);
    EXPECT_EQ(r.out, "[deinit]\n");
    // deinit still runs after 17 halt and reaches its own 15 halt. That one cuts deinit short, as
    // the lacking [after] shows, but the status stays 17.
    r = run({"17 halt"});
    EXPECT_EQ(r.rc, 17);
    EXPECT_EQ(r.out, "[deinit]\n");
}

TEST_F(Unattended, HaltWithoutANumberIsAnUnderflowAndEndsNothing) {
    def_files();
    // With the stack empty, halt takes no status: the run goes on to its usual end, through
    // deinit, and gives 0.
    Ran r = run({"halt"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, "[deinit]\n");
    EXPECT_EQ(r.err, "stack underflow\n");
}

TEST_F(Unattended, FailuresCountsEachFailedActivity) {
    write_file(dir_ + "/bad.wx", "1 2 +\nfoo\n");
    struct Case {
        const char* what;
        std::string wexla_extra;
        std::vector<std::string> args;
        std::string input;
        std::string count;
    } cases[] = {
        {"nothing fails", "", {"1 drop"}, "", "0 "},
        {"the words given", "", {"foo"}, "", "1 "},
        {"an include inside them counts too", "", {"include", "bad.wx"}, "", "2 "},
        {"an include that finds no file", "", {"include", "none.wx"}, "", "2 "},
        {"each command line",
         "",
         {},
         "\x1d"
         "foo\r\x1d"
         "1 drop\r\x1d"
         "bar\r",
         "2 "},
        {"each line at a forth prompt", "", {"forth"}, "foo\rbar\r1 drop\r", "2 "},
        {"init", ": init drop ;\n", {}, "", "1 "},
        // The words go on after these messages, yet each is a failure.
        {"a definition that does not compile whole", "", {": lp 10 0 do i . ;"}, "", "1 "},
        {"forget of no such word", "", {"forget nosuch", "1 drop"}, "", "1 "},
        {"a log name too long", "", {"300 buffer n n 256 65 fill n log"}, "", "1 "},
        {"a script may reset it",
         "",
         {"foo"},
         "\x1d"
         "0 failures !\r",
         "0 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        def_files("", c.wexla_extra, "failures ?");
        Ran r = run(c.args, "exec:cat >/dev/null", c.input);
        EXPECT_EQ(r.rc, 0);
        size_t at = r.out.rfind(c.count);
        EXPECT_TRUE(at != std::string::npos && at + c.count.size() == r.out.size()) << r.out;
    }
}

TEST_F(Unattended, FailuresGiveTheExitStatusAScriptAsksFor) {
    // 0<> makes a flag of the count and halt takes it as the status. The expected 1 needs a true
    // flag of 1, as -1 would end as 255. An unknown word (foo) and an underflow (drop) both count.
    def_files("", "", "failures @ 0<> halt");
    EXPECT_EQ(run({"1 drop"}).rc, 0);
    EXPECT_EQ(run({"foo"}).rc, 1);
    EXPECT_EQ(run({"drop"}).rc, 1);
}

TEST_F(Unattended, StrictEndsWith4WhenSomethingFailedAndNoHaltChose) {
    // The trailing halt of each line never runs after a failure; --strict still tells.
    const std::string trailing = "failures @ 0<> halt";
    struct Case {
        const char* what;
        std::string wexla_extra;
        std::vector<std::string> args;
        std::string port;
        int rc;
    } cases[] = {
        {"no file to include", "", {"--strict", "include", "nosuch.wx", trailing}, "", 4},
        {"a typo", "", {"--strict", "my-al", trailing}, "", 4},
        {"a wait on a port that closed",
         "",
         {"--strict", ": w switch case \" zz\" leave wait ; w", trailing},
         "exec:true",
         4},
        {"a script's own fail", "", {"--strict", ".\" [no]\" fail", trailing}, "", 4},
        {"bye after a failure", "", {"--strict", "-e", "foo", "bye"}, "", 4},
        {"the words of -E", "", {"--strict", "-E", "foo"}, "", 4},
        {"bye in wexla.def", "bye\n", {"--strict", "-E", "foo"}, "", 4},
        {"a failed init", ": init drop ;\n", {"--strict"}, "", 4},
        {"the cell set by wexla.def", "1 strict !\n", {"foo"}, "", 4},
        // A halt chooses the status itself, 0 included.
        {"halt 0 stands", ": init drop ;\n", {"--strict", "0 halt"}, "", 0},
        {"halt 7 stands", ": init drop ;\n", {"--strict", "7 halt"}, "", 7},
        {"nothing failed", "", {"--strict", "1 drop"}, "", 0},
        {"a script reset the count", ": init drop ;\n", {"--strict", "0 failures !"}, "", 0},
        {"a script cleared the cell", "", {"--strict", "0 strict !", "foo"}, "", 0},
        {"without it", "", {"include", "nosuch.wx", trailing}, "", 0},
        {"without it, fail", "", {".\" [no]\" fail"}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        def_files("", c.wexla_extra, "");
        Ran r = run(c.args, c.port.empty() ? "exec:cat >/dev/null" : c.port);
        EXPECT_EQ(r.rc, c.rc) << r.err;
    }
    // Could not start stays 1.
    def_files("foo\n");
    EXPECT_EQ(run({"--strict"}).rc, 1);
}

TEST_F(Unattended, WhereNamesTheFileTheLineAndTheWordBeforeTheMessages) {
    write_file(dir_ + "/inner.wx", "( a comment\n  over two lines )\n1 2 +\n  drop foo bar\n");
    write_file(dir_ + "/outer.wx", "1 drop\ninclude inner.wx\n");
    def_files();
    // Off, as it starts: the messages alone.
    Ran r = run({"include", "outer.wx"});
    EXPECT_EQ(r.err,
              "foo ?\ninclude: inner.wx: something wrong\ninclude: outer.wx: something wrong\n");
    // Each file being read adds its own place, innermost first: foo at inner.wx:4, then the
    // include at outer.wx:2, where the last word read was the file name.
    r = run({"1 where? ! include outer.wx"});
    EXPECT_EQ(r.err,
              "foo ?\ninner.wx:4: in \"foo\"\ninclude: inner.wx: something wrong\n"
              "outer.wx:2: in \"inner.wx\"\ninclude: outer.wx: something wrong\n");

    // wexla.def, with where? set by a word given before it is read.
    def_files("", "1 drop\n: w\n  bar ;\n");
    r = run({"-E", "1 where? !"});
    EXPECT_EQ(r.rc, 1);
    int line = 1;
    for (char c : kWexlaDef + "0 uniq? !\n: deinit .\" [deinit]\" cr ;\n1 uniq? !\n1 drop\n: w\n")
        line += c == '\n';
    EXPECT_EQ(r.err, "bar ?\nwexla.def:" + std::to_string(line) +
                         ": in \"bar\"\nwexla: wexla.def: def-file corrupt\n");

    // kernel.def sets it itself.
    def_files("1 where? !\n: w 1\n  2 nosuch ;\n");
    r = run({});
    EXPECT_EQ(r.rc, 1);
    line = 1;
    for (char c : kKernel + "1 where? !\n: w 1\n") line += c == '\n';
    EXPECT_EQ(r.err, "nosuch ?\nkernel.def:" + std::to_string(line) +
                         ": in \"nosuch\"\nwexla: kernel.def: error\n");
}

TEST_F(Unattended, ClosedStandardDescriptorsActAsDevNull) {
    // A closed standard input is an empty one: the words run and the terminal ends. A closed
    // standard error takes no port's number, so no message goes to the device.
    def_files("", "", "");
    struct Case {
        const char* redirect;
        std::string out;
    } cases[] = {
        {"<&-", "[ran]"},
        {"2>&-", "[ran]"},
        {"<&- 2>&-", "[ran]"},
        {"<&- >&-", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.redirect);
        std::string sent = dir_ + "/sent";
        write_file(sent, "");
        Ran r = run_program(
            "/bin/sh", dir_,
            {"-c", std::string("exec \"$0\" '.\" [ran]\"' foo ") + c.redirect, WEXLA_BINARY}, dir_,
            {"WEXLA_PORT=exec:cat >" + sent}, "", 10);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(read_file(sent), "");
    }
}

TEST_F(Unattended, KeysFromAPipeWaitForTheAnswer) {
    // The far end's answer to the last keys is shown before the end; a far end that goes on
    // running ends the linger once it is quiet, one that never stops once the most has passed.
    def_files("", "", "");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string port, input, shown;
        bool shown_expected;
    } cases[] = {
        {"a shell's answer", {}, "exec:sh", "echo h''i\r", "hi\r\n", true},
        {"a late answer, the far end still there",
         {},
         "exec:read l; sleep 0.3; echo late; sleep 30",
         "x\r",
         "late",
         true},
        {"keys still in the send queue",
         {"50 chardelay !"},
         "exec:stty -echo; exec sh",
         "echo pa''ced\r",
         "paced\r\n",
         true},
        {"0 ends at once",
         {"0 linger !"},
         "exec:read l; sleep 0.5; echo late",
         "x\r",
         "late",
         false},
        {"a far end that never stops",
         {},
         "exec:while :; do echo y; sleep 0.1; done",
         "",
         "y\r\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ran r = run(c.args, c.port, c.input);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out.find(c.shown) != std::string::npos, c.shown_expected)
            << r.out.substr(0, 200);
    }
}

TEST_F(Unattended, PeerstatusIsTheExecProgramsEnd) {
    TcpListener tcp;  // the program's connection waits in its backlog
    ASSERT_NE(tcp.port, 0);
    const std::string after_end = ": w switch hangup leave wait ; w peerstatus .";
    struct Case {
        std::string port, words, out;
    } cases[] = {
        {"exec:exit 5", after_end, "5 "},
        {"exec:kill -INT $$", after_end, "258 "},
        {"exec:kill -TERM $$", after_end, std::to_string(512 + SIGTERM) + " "},
        {"exec:sleep 30", "peerstatus .", "-1 "},
        {tcp.port_value(), "peerstatus .", "-1 "},
    };
    def_files("", "", "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        Ran r = run({c.words}, c.port);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

/// The words of a construct that tells what ended it: the text, the hangup or the time-out.
const std::string kWatch =
    ": w switch case \" ready\" .\" [ready]\" hangup .\" [gone]\" 3 halt "
    "timeout 20 .\" [time-out]\" 2 halt wait ; w";

TEST_F(Unattended, HangupRunsWhenTheExecProgramEnds) {
    def_files("", "", "");
    // What it wrote before it ended is matched first.
    Ran r = run({kWatch}, "exec:printf ready");
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(r.out, "ready[ready][gone]");
    // The time-out, when it comes first.
    r = run({": w switch hangup 3 halt timeout 1 2 halt wait ; w"}, "exec:sleep 30");
    EXPECT_EQ(r.rc, 2);
}

TEST_F(Unattended, HangupRunsWhenTheTcpPeerCloses) {
    TcpListener tcp;  // the program's connection waits in its backlog
    ASSERT_NE(tcp.port, 0);
    std::thread peer([&] {
        pollfd p{tcp.fd, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return;
        int c = accept(tcp.fd, nullptr, nullptr);
        if (c < 0) return;
        if (write(c, "ready", 5) != 5) ADD_FAILURE() << "write";
        close(c);
    });
    def_files("", "", "");
    Ran r = run({kWatch}, tcp.port_value());
    peer.join();
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(r.out, "ready[ready][gone]");
}

TEST_F(Unattended, HangupRunsWhenTheSerialDeviceGoesAway) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ASSERT_EQ(write(master, "ready", 5), 5);
    def_files("", "", "");
    Started s = start_wexla(dir_, name, {kWatch}, {"WEXLA=" + dir_});
    ASSERT_GT(s.pid, 0);
    close(s.in);
    // Once the text has come (the received text is written out at once), the device goes away.
    std::string out, err;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool closed = false;
    // Output is read to its end before the error stream is looked at; both share the one 20-second
    // limit.
    for (int fd : {s.out, s.err}) {
        for (;;) {
            // The search runs over all the text gathered so far, since "ready" may arrive split
            // over two reads. closed keeps the master from being closed twice.
            if (!closed && out.find("ready") != std::string::npos) {
                close(master);
                closed = true;
            }
            // poll gives up after one second with revents at 0, so the limit is looked at again
            // even when the program is silent.
            pollfd p{fd, POLLIN, 0};
            if (std::chrono::steady_clock::now() > end || poll(&p, 1, 1000) < 0) break;
            if (p.revents == 0) continue;
            char buf[512];
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            (fd == s.out ? out : err).append(buf, static_cast<size_t>(n));
        }
        close(fd);
    }
    // If the text never came, the device goes away here at the latest, before waitpid waits for
    // the program.
    if (!closed) close(master);
    close(slave);
    int status = 0;
    waitpid(s.pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(out, "ready[ready][gone]");
    EXPECT_NE(err.find("port closed"), std::string::npos) << err;
}

// Typed by itself, hangup is refused as an immediate word; put into a code definition, it is
// refused for standing outside switch and wait.
TEST_F(Unattended, HangupOutsideAConstruct) {
    def_files("", "", "");
    Ran r = run({"hangup"});
    EXPECT_EQ(r.err, "hangup is immediate word\n");
    r = run({"code h hangup end-code h"});
    EXPECT_EQ(r.err, "hangup: only between switch and wait\n");
}

}  // namespace
}  // namespace wexla::e2e
