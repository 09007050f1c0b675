// End-to-end tests of recording a session and replaying it as the far end: the login example
// against the demo host and then against its recording, a script that sends something else,
// every byte value, a file written by hand, files that are cut short or malformed, and the
// guide's walk-through.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/session_file.h"
#include "run_program.h"

namespace wexla::e2e {
namespace {

const std::string kSource = WEXLA_SOURCE_DIR;

/// A work directory holding the demo host and the login example as examples/, as in the
/// source tree; the shipped def-files come from WEXLA.
class Replay : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir("replay");
        ASSERT_FALSE(dir_.empty());
        ASSERT_EQ(mkdir((dir_ + "/examples").c_str(), 0755), 0);
        for (const char* f : {"host.sh", "login.wx"})
            write_file(dir_ + "/examples/" + f, read_file(kSource + "/examples/" + f));
    }
    void TearDown() override { remove_tree(dir_); }

    Ran run(const std::string& port, const std::vector<std::string>& words,
            double* seconds = nullptr) {
        auto start = std::chrono::steady_clock::now();
        Ran r = run_program(WEXLA_BINARY, dir_, words, dir_,
                            {"WEXLA=" + kSource + "/kernel", "WEXLA_PORT=" + port});
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (seconds) *seconds = took.count();
        return r;
    }
    /// The session file at name in the work directory, read and checked.
    platform::Session session(const std::string& name) {
        platform::Session s;
        std::string error;
        EXPECT_TRUE(platform::parse_session(read_file(dir_ + "/" + name), &s, &error)) << error;
        return s;
    }
    /// The line of the file holding text.
    int line_of(const std::string& name, const std::string& text) {
        std::istringstream in(read_file(dir_ + "/" + name));
        int n = 0;
        for (std::string line; std::getline(in, line);) {
            ++n;
            if (line.find(text) != std::string::npos) return n;
        }
        ADD_FAILURE() << text << " is not in " << name;
        return 0;
    }

    std::string dir_;
};

// The demo host as a device that takes a while to boot: most of the recorded time is the
// far end's, which the replay cuts short.
const std::string kSlowHost = "exec:sleep 1.5; exec sh examples/host.sh";
const std::vector<std::string> kLogin = {"include", "examples/login.wx", "login", "\" uname\" run",
                                         "bye"};

TEST_F(Replay, TheLoginExampleRunsAgainstItsRecordingAsAgainstTheHost) {
    std::vector<std::string> recording = kLogin;
    recording.insert(recording.begin(), "\" login.session\" record");
    double recorded_s = 0, replayed_s = 0;
    Ran rec = run(kSlowHost, recording, &recorded_s);
    ASSERT_EQ(rec.rc, 0) << rec.err;
    EXPECT_NE(rec.out.find("guest@demo$ uname\r\n"), std::string::npos) << rec.out;
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/login.session").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    platform::Session s = session("login.session");
    EXPECT_EQ(s.header.port, kSlowHost);
    ASSERT_FALSE(s.events.empty());
    EXPECT_GE(s.events.front().ms, 1500);  // the boot
    // The password login.wx deciphers is kept as a check, never in the clear.
    line_of("login.session", "send secret len=5 pbkdf2-sha256=");
    EXPECT_EQ(read_file(dir_ + "/login.session").find("\"demo\\r\""), std::string::npos);

    Ran rep = run("replay:login.session", kLogin, &replayed_s);
    EXPECT_EQ(rep.rc, 0);
    EXPECT_EQ(rep.out, rec.out);
    EXPECT_EQ(rep.err.find("expected"), std::string::npos) << rep.err;
    // The device's boot (1.5 s) is cut short; the password's check costs a little.
    EXPECT_LT(replayed_s, recorded_s - 1.0) << "recorded in " << recorded_s << " s";
}

TEST_F(Replay, ADifferentCommandIsSaidWithTheLineCountedAndTheFarEndHangsUp) {
    Ran rec =
        run("exec:sh examples/host.sh", {"\" s.session\" record", "include", "examples/login.wx",
                                         "login", "\" uname\" run", "bye"});
    ASSERT_EQ(rec.rc, 0) << rec.err;
    int line = line_of("s.session", "send \"uname\\r\"");
    // The notice begins a line of its own after the prompt on the screen.
    const std::string said = "\nwexla: replay:s.session: line " + std::to_string(line) +
                             ": expected \"uname\\r\", came \"date\\r\"\n"
                             "wexla: replay:s.session: port closed: hung up\n";
    write_file(dir_ + "/other.wx",
               ": other  \" date\" sendln  switch case host-prompt leave wait ;\n"
               ": other-or-gone  \" date\" sendln\n"
               "  switch case host-prompt leave  hangup .\" (hung up)\" cr leave  wait ;\n");
    const std::vector<std::string> words = {"include", "examples/login.wx", "include", "other.wx",
                                            "login"};

    // Without a hangup piece the wait fails at once, and the rest of the line is not run.
    std::vector<std::string> plain = words;
    plain.insert(plain.end(), {"other", ".\" not reached\"", "bye"});
    Ran r = run("replay:s.session", plain);
    EXPECT_EQ(r.err, said + "wait: port closed\n");
    EXPECT_EQ(r.out.find("not reached"), std::string::npos);
    EXPECT_NE(r.out.find("guest@demo$ "), std::string::npos);

    // With one, it runs; the mismatch alone is a failure, which a job turns into its status.
    std::vector<std::string> piece = words;
    piece.insert(piece.end(), {"other-or-gone", "failures ?", "failures @ 0<> halt"});
    r = run("replay:s.session", piece);
    EXPECT_EQ(r.err, said);
    EXPECT_NE(r.out.find("guest@demo$ (hung up)\n1 "), std::string::npos) << r.out;
    EXPECT_EQ(r.rc, 1);
}

// A password read without echo goes into the recording as a secret; the replay compares it and
// never shows it, nor what came in its place.
TEST_F(Replay, APasswordTypedWithoutEchoIsASecretTheReplayNeverShows) {
    const std::vector<std::string> words = {
        ": ask  0 echomode ! inputs 1 echomode ! ;",
        ": in-as  switch  case \" login:\" \" guest\" sendln  case \" assword:\" ask sendln"
        "  case \" $ \" leave  hangup leave  wait ;",
        ": prompt  switch case \" $ \" leave hangup leave wait ;",
        "in-as",
        "\" uname\" sendln",
        "prompt",
        "bye"};
    std::vector<std::string> recording = words;
    recording.insert(recording.begin(), "\" s.session\" record");
    auto run_typing = [&](const std::string& port, const std::vector<std::string>& w,
                          const std::string& typed) {
        return run_program(WEXLA_BINARY, dir_, w, dir_,
                           {"WEXLA=" + kSource + "/kernel", "WEXLA_PORT=" + port}, typed);
    };
    Ran rec = run_typing("exec:sh examples/host.sh", recording, "demo\r");
    ASSERT_EQ(rec.rc, 0) << rec.err;
    ASSERT_NE(rec.out.find("Hello guest"), std::string::npos) << rec.out;
    int line = line_of("s.session", "send secret len=5 pbkdf2-sha256=");
    EXPECT_EQ(read_file(dir_ + "/s.session").find("\"demo\\r\""), std::string::npos);
    line_of("s.session", "send \"guest\\r\"");  // the user name is no secret

    Ran same = run_typing("replay:s.session", words, "demo\r");
    EXPECT_EQ(same.err.find("expected"), std::string::npos) << same.err;
    EXPECT_EQ(same.out, rec.out);
    Ran other = run_typing("replay:s.session", words, "hunter2\r");
    EXPECT_NE(other.err.find("wexla: replay:s.session: line " + std::to_string(line) +
                             ": expected a secret of 5 bytes, came 5 bytes (not shown)\n"),
              std::string::npos)
        << other.err;
    for (const char* secret : {"demo", "hunt"})
        EXPECT_EQ(other.err.find(secret), std::string::npos) << other.err;
}

// Ended by a signal from outside (timeout, a CI runner, a closed pipe), the program puts its
// recording in place as bye does; ended by SIGKILL it leaves the new file beside the old one
// holding all but its last moments.
TEST_F(Replay, ARecordingEndedByASignalIsPutInPlace) {
    write_file(dir_ + "/ticker.sh",
               "i=0; while :; do i=$((i+1)); echo \"tick $i\"; sleep 0.2; done\n");
    // The new file, once it holds text: the one beside r.session.
    auto made = [&]() -> std::string {
        DIR* d = opendir(dir_.c_str());
        std::string found;
        for (dirent* e; d && (e = readdir(d));)
            if (std::string(e->d_name).rfind("r.session.", 0) == 0) found = e->d_name;
        if (d) closedir(d);
        return found;
    };
    const int kClosedOutput = 0;  // no signal sent: the test closes the program's output
    for (int sig : {SIGTERM, SIGHUP, SIGUSR1, SIGALRM, kClosedOutput, SIGKILL}) {
        SCOPED_TRACE(sig == kClosedOutput ? "output closed" : strsignal(sig));
        write_file(dir_ + "/r.session", "the old recording\n");
        Started s =
            start_wexla(dir_, "exec:sh ticker.sh",
                        {"\" r.session\" record", ": w  switch timeout 60 leave wait ;", "w"});
        ASSERT_GT(s.pid, 0);
        // Waits until the new file holds the third tick: written out as it came, long before
        // a buffer would have filled.
        bool third = false;
        for (int i = 0; i < 500 && !third; ++i) {
            std::string name = made();
            third =
                !name.empty() && read_file(dir_ + "/" + name).find("tick 3") != std::string::npos;
            if (!third) usleep(20000);
        }
        EXPECT_TRUE(third) << "the new file does not hold what came";
        if (sig == kClosedOutput) {
            close(s.out);  // the next tick shown meets a closed pipe: SIGPIPE
            s.out = -1;
        } else {
            kill(s.pid, sig);
        }
        int status = 0;
        ASSERT_EQ(waitpid(s.pid, &status, 0), s.pid);
        // The status of the signal (a SIGPIPE set aside for the end gives it as a code).
        int rc = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        EXPECT_EQ(rc, 128 + (sig == kClosedOutput ? SIGPIPE : sig));
        for (int fd : {s.in, s.out, s.err})
            if (fd >= 0) close(fd);
        if (sig == SIGKILL) {
            EXPECT_EQ(read_file(dir_ + "/r.session"), "the old recording\n");
            std::string left = made();
            ASSERT_FALSE(left.empty());
            std::string text = read_file(dir_ + "/" + left);
            EXPECT_NE(text.find("recv \"tick 3"), std::string::npos) << text;
            platform::Session cut;
            std::string error;
            EXPECT_FALSE(platform::parse_session(text, &cut, &error));
            EXPECT_NE(error.find("cut short"), std::string::npos) << error;
            std::remove((dir_ + "/" + left).c_str());
            continue;
        }
        platform::Session rec = session("r.session");
        ASSERT_FALSE(rec.events.empty());
        EXPECT_EQ(rec.events.back().kind, platform::SessionEvent::Kind::End);
        EXPECT_NE(read_file(dir_ + "/r.session").find("recv \"tick 3"), std::string::npos);
        EXPECT_EQ(made(), "") << "the new file was left beside the recording";
    }
}

TEST_F(Replay, EveryByteValueGoesThroughRecordAndReplay) {
    // cat on a raw pty gives every byte back; the capture log keeps them all once NUL is kept.
    write_file(dir_ + "/bytes.wx",
               ": all-bytes  256 0 do i csend loop ;\n"
               ": echo-back  1 charmap @ c!  switch case \" ready\" leave timeout 5 leave wait\n"
               "  all-bytes  switch timeout 1 leave wait ;\n");
    Ran rec = run("exec:stty raw -echo; echo ready; exec cat",
                  {"include", "bytes.wx", "\" rec.log\" log", "\" bytes.session\" record",
                   "echo-back", "bye"});
    ASSERT_EQ(rec.rc, 0) << rec.err;
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string received, sent;
    for (const platform::SessionEvent& e : session("bytes.session").events) {
        if (e.kind == platform::SessionEvent::Kind::Recv) received += e.bytes;
        if (e.kind == platform::SessionEvent::Kind::Send) sent += e.bytes;
    }
    EXPECT_EQ(sent, all);
    EXPECT_EQ(received, "ready\n" + all);
    for (char c : read_file(dir_ + "/bytes.session"))
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E)) << static_cast<int>(c);

    Ran rep = run("replay:bytes.session",
                  {"include", "bytes.wx", "\" rep.log\" log", "echo-back", "bye"});
    EXPECT_EQ(rep.rc, 0);
    EXPECT_EQ(rep.err, "\nwexla: replay:bytes.session: port closed: hung up\n");
    EXPECT_EQ(read_file(dir_ + "/rep.log"), "ready\n" + all);
    EXPECT_EQ(read_file(dir_ + "/rec.log"), "ready\n" + all);
}

TEST_F(Replay, AFileWrittenByHandPlaysItsChangedAnswers) {
    write_file(dir_ + "/hand.session",
               "# The demo host, written by hand: another system answers uname.\n"
               "wexla-session 1 port=\"exec:sh examples/host.sh\"\n"
               "\n"
               "0.1 recv \"login: \"\n"
               "0.2 send \"guest\\r\"     # the user name\n"
               "0.2 recv \"guest\\r\\nPassword: \"\n"
               "0.3 send \"demo\\r\"\n"
               "0.3 recv \"\\r\\nguest@demo$ \"\n"
               "   # the answer changed from Linux\n"
               "0.4 send \"uname\\r\"\n"
               "0.4 recv \"uname\\r\\nHandOS 1.0\\r\\n\"\r\n"
               "0.4 recv \"guest@demo$ \"\n"
               "9 end\n");
    Ran r = run("replay:hand.session", kLogin);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.out,
              "login: guest\r\nPassword: \r\nguest@demo$ uname\r\nHandOS 1.0\r\nguest@demo$ ");
    EXPECT_EQ(r.err, "");  // the script ended before the far end
}

TEST_F(Replay, AFileCutShortOrMalformedStopsBeforeTheScriptRuns) {
    const std::string head = "wexla-session 1\n0 recv \"login: \"\n";
    struct Case {
        std::string text, reason;
    } cases[] = {
        {head + "1 send \"gue", "line 3: no closing quote"},
        {head + "1 send \"guest\\r\"\n", "line 3: the file ends before the end event (cut short?)"},
        {head + "1 sent \"guest\\r\"\n2 end\n",
         "line 3: unknown event \"sent\" (use recv, send, break or end)"},
        {"login: guest\n",
         "line 1: not a session file (its first line begins with \"wexla-session 1\")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(dir_ + "/bad.session", c.text);
        Ran r = run("replay:bad.session", {".\" the script ran\"", "bye"});
        EXPECT_EQ(r.rc, 1);
        EXPECT_EQ(r.err, "wexla: replay:bad.session: " + c.reason + "\nwexla: ZEP not installed\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Replay, TheGuidesWalkThroughRuns) {
    // The commands of the guide's section, in order, from the top of a tree with examples/.
    std::string guide = read_file(kSource + "/docs/guide.md");
    size_t start = guide.find("\n## Testing scripts without the device\n");
    ASSERT_NE(start, std::string::npos);
    std::string section = guide.substr(start, guide.find("\n## ", start + 1) - start);
    std::vector<std::string> commands;
    for (size_t at = 0; (at = section.find("```sh\n", at)) != std::string::npos;) {
        at += 6;
        size_t end = section.find("```\n", at);
        commands.push_back(section.substr(at, end - at));
        at = end;
    }
    ASSERT_EQ(commands.size(), 4u);
    std::string binary = WEXLA_BINARY;
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {
        "PATH=" + binary.substr(0, binary.rfind('/')) + ":" + (path ? path : "/usr/bin:/bin"),
        "WEXLA=" + kSource + "/kernel"};
    std::vector<Ran> ran;
    for (const std::string& c : commands) {
        SCOPED_TRACE(c);
        ran.push_back(run_program("/bin/sh", dir_, {"-c", c}, dir_, env));
        EXPECT_EQ(ran.back().rc, 0);
        EXPECT_EQ(ran.back().err.find("expected"), std::string::npos) << ran.back().err;
    }
    const Ran &recorded = ran[0], &replayed = ran[1], &in_a_job = ran[2], &refused = ran[3];
    EXPECT_NE(recorded.out.find("guest@demo$ uname\r\n"), std::string::npos) << recorded.out;
    EXPECT_EQ(replayed.out, recorded.out);
    EXPECT_EQ(in_a_job.out, recorded.out);
    size_t refusal = refused.out.find("Password: \r\nLogin incorrect");
    EXPECT_NE(refusal, std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("(the host refused the login)", refusal), std::string::npos)
        << refused.out;
    EXPECT_EQ(refused.out.find("Hello"), std::string::npos);
    // The refusal fails the login, and --strict tells it in the exit status.
    EXPECT_EQ(refused.out.substr(refused.out.size() - 7), "exit 4\n");
    // The line the guide's mismatch names is the one that expects uname.
    int line = line_of("login.session", "send \"uname\\r\"");
    EXPECT_NE(section.find("replay:login.session: line " + std::to_string(line) + ": expected"),
              std::string::npos);
}

}  // namespace
}  // namespace wexla::e2e
