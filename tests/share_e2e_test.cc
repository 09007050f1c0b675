// End-to-end tests of a shared session and of the unix: and stdio: ports: the built program
// shares its session on a socket that watchers, typists and a second wexla connect to, and
// runs as the helper of socat on a pty.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "testing/unix_socket.h"

namespace wexla::e2e {
namespace {

using Clock = std::chrono::steady_clock;

long ms_since(Clock::time_point t) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A client of the share socket at path: -1 when it cannot connect.
int connect_share(const std::string& path) { return fake::connect_unix(path); }

// A wexla left running, its screen and messages gathered as they come.
class Running {
  public:
    Running(const std::string& dir, const std::string& port, const std::vector<std::string>& words)
        : s_(start_wexla(dir, port, words)), out(s_.out), err(s_.err) {}
    ~Running() { finish(); }
    bool started() const { return s_.pid > 0; }
    void type(const std::string& keys) {
        if (write(s_.in, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            ADD_FAILURE() << "keys not typed";
    }
    /// Ends the keyboard and waits for the end (at most 30 s); the exit code.
    int finish() {
        if (s_.pid <= 0) return rc_;
        if (s_.in >= 0) close(s_.in);
        s_.in = -1;
        int status = 0;
        for (int i = 0; i < 3000 && waitpid(s_.pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (waitpid(s_.pid, &status, WNOHANG) == 0) {
            ADD_FAILURE() << "wexla did not end\nerr: " << err.text();
            kill(s_.pid, SIGKILL);
            waitpid(s_.pid, &status, 0);
        }
        s_.pid = -1;
        out.join();
        err.join();
        rc_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return rc_;
    }

  private:
    Started s_;
    int rc_ = -1;

  public:
    Collector out, err;
};

class ShareE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir("share");
        ASSERT_FALSE(dir_.empty());
        for (const char* f : {"kernel.def", "wexla.def"})
            write_file(dir_ + "/" + f, read_file(std::string(WEXLA_SOURCE_DIR) + "/kernel/" + f));
    }
    void TearDown() override { remove_tree(dir_); }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string dir_;
};

// Lines of text, 80 bytes each, each numbered: every byte where it belongs can be told.
std::string stream(size_t bytes) {
    std::string s;
    s.reserve(bytes);
    char line[81];
    for (size_t i = 0; s.size() < bytes; ++i) {
        std::snprintf(line, sizeof line, "%08zu %-70.70s\n", i,
                      "the quick brown fox jumps over the lazy dog, 0123456789 ABCDEFGHIJKLMNO");
        s += line;
    }
    return s;
}

// The screen's text from the first line of the stream on.
std::string from_stream(const std::string& screen) {
    size_t at = screen.find("00000000 ");
    return at == std::string::npos ? "" : screen.substr(at);
}

TEST_F(ShareE2E, WatchersSeeEveryByteTheScreenAndLogStayExactAndOneThatStopsReadingIsDropped) {
    const std::string data = stream(10 * 1024 * 1024);
    write_file(path("data"), data);
    // The far end sends the stream once the test says go, as fast as the pty takes it.
    const std::string peer =
        "exec:stty raw -echo; while [ ! -e go ]; do sleep 0.02; done; cat data";
    const std::vector<std::string> words = {"\" capture.log\" log", "\" S\" share"};

    // The same stream without anyone watching, for the time it takes.
    long alone_ms;
    {
        Running w(dir_, peer, words);
        ASSERT_TRUE(w.started());
        w.type("\x1dstatus\r");
        ASSERT_TRUE(w.err.wait_text("> Shared(S, 0 watching)")) << w.err.text();
        auto t0 = Clock::now();
        write_file(path("go"), "");
        ASSERT_TRUE(w.out.wait_for(
            [&](const std::string& s) { return from_stream(s).size() >= data.size(); }, 60));
        alone_ms = ms_since(t0);
        EXPECT_EQ(w.finish(), 0);
        EXPECT_TRUE(from_stream(w.out.text()) == data);
        std::remove(path("go").c_str());
        std::remove(path("capture.log").c_str());
    }

    Running w(dir_, peer, words);
    ASSERT_TRUE(w.started());
    // Two watchers that read, and one that never does.
    std::unique_ptr<Collector> readers[2];
    int stuck = -1;
    for (int i = 0; i < 50 && stuck < 0; ++i) {
        stuck = connect_share(path("S"));
        if (stuck < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(stuck, 0) << w.err.text();
    for (auto& r : readers) {
        int fd = connect_share(path("S"));
        ASSERT_GE(fd, 0);
        r = std::make_unique<Collector>(fd);
    }
    struct stat st;
    ASSERT_EQ(lstat(path("S").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    w.type("\x1dstatus\r");
    ASSERT_TRUE(w.err.wait_text("> Shared(S, 3 watching)")) << w.err.text();

    auto t0 = Clock::now();
    write_file(path("go"), "");
    ASSERT_TRUE(w.out.wait_for(
        [&](const std::string& s) { return from_stream(s).size() >= data.size(); }, 60));
    long watched_ms = ms_since(t0);
    EXPECT_EQ(w.finish(), 0);

    // The session's own screen and log are the stream, byte for byte.
    EXPECT_TRUE(from_stream(w.out.text()) == data);
    EXPECT_TRUE(read_file(path("capture.log")) == data);
    // Each reading watcher got all of it too.
    for (auto& r : readers) {
        r->join();
        std::string got = r->text();
        EXPECT_EQ(got.size(), data.size());
        EXPECT_TRUE(got == data);
    }
    EXPECT_NE(w.err.text().find("wexla: share: a client fell 1 MB behind and was disconnected\n"),
              std::string::npos)
        << w.err.text();
    // The watcher that stopped reading held nothing up: the stream took about as long as it
    // did unwatched (the bound is generous, for a busy machine; a stall would take forever).
    EXPECT_LE(watched_ms, 4 * alone_ms + 3000) << "alone " << alone_ms << " ms";
    close(stuck);
    EXPECT_NE(lstat(path("S").c_str(), &st), 0) << "the socket file is left at the end";
}

TEST_F(ShareE2E, KeysFromAClientReachThePortOnlyWithShareKeysOn) {
    Running w(dir_, "exec:stty -echo; cat", {"\" S\" share"});
    ASSERT_TRUE(w.started());
    int client = -1;
    for (int i = 0; i < 50 && client < 0; ++i) {
        client = connect_share(path("S"));
        if (client < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_GE(client, 0);
    w.type("\x1dstatus\r");
    ASSERT_TRUE(w.err.wait_text("> Shared(S, 1 watching)")) << w.err.text();
    ASSERT_EQ(write(client, "nope\r", 5), 5);
    // The session takes the typing and throws it away while share-keys is 0.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    w.type(
        "\x1d"
        "1 share-keys !\r");
    w.type("\x1dstatus\r");
    // The second status line comes after the setting.
    ASSERT_TRUE(w.err.wait_for([](const std::string& e) {
        size_t first = e.find("> Shared(S, 1 watching)");
        return first != std::string::npos &&
               e.find("> Shared(S, 1 watching)", first + 1) != std::string::npos;
    })) << w.err.text();
    ASSERT_EQ(write(client, "yes\r", 4), 4);
    Collector seen(client);
    EXPECT_TRUE(w.out.wait_text("yes")) << w.out.text();
    EXPECT_TRUE(seen.wait_text("yes")) << "the client does not see the port's answer";
    w.finish();
    EXPECT_EQ(w.out.text().find("nope"), std::string::npos) << w.out.text();
    EXPECT_EQ(seen.text().find("nope"), std::string::npos);
}

TEST_F(ShareE2E, PlantedLinkIsRefusedAndWhatItPointsAtIsLeftAlone) {
    write_file(path("victim"), "precious\n");
    ASSERT_EQ(symlink("victim", path("S").c_str()), 0);
    Ran r = run_program(WEXLA_BINARY, dir_, {"\" S\" share"}, dir_,
                        {"WEXLA=" + dir_, "WEXLA_PORT=exec:sleep 5"});
    EXPECT_EQ(r.err, "share: S: is a symbolic link (not followed)\n");
    EXPECT_EQ(read_file(path("victim")), "precious\n");
    struct stat st;
    ASSERT_EQ(lstat(path("S").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(ShareE2E, WexlaOnAUnixPortDrivesASharedSession) {
    // The host starts when the first line comes, so the driving wexla sees it from its banner.
    // Keys are let in from the start: what a client types before share-keys is lost.
    Running shared(dir_, "exec:IFS= read -r go; exec sh " WEXLA_SOURCE_DIR "/examples/host.sh",
                   {"1 share-keys !", "\" S\" share"});
    ASSERT_TRUE(shared.started());
    for (int i = 0; i < 100 && access(path("S").c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Ran r = run_program(WEXLA_BINARY, dir_,
                        {"include", WEXLA_SOURCE_DIR "/examples/login.wx", "\" \" sendln", "login",
                         "\" count 3\" run", "logout", "bye"},
                        dir_, {"WEXLA=" + dir_, "WEXLA_PORT=unix:" + path("S")});
    EXPECT_EQ(r.rc, 0) << r.err;
    const char* transcript[] = {"login: guest\r\n", "Hello guest, this is demo.",
                                "guest@demo$ count 3\r\n1\r\n2\r\n3\r\n", "Goodbye."};
    for (const char* part : transcript) {
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
        EXPECT_TRUE(shared.out.wait_text(part)) << part;
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(shared.finish(), 0);
}

TEST_F(ShareE2E, ScriptOnStdioRunBySocatLogsInToAHostOnAPty) {
    write_file(path("helper.sh"), "WEXLA_PORT=stdio: WEXLA='" + dir_ +
                                      "' exec '" WEXLA_BINARY "' include '" WEXLA_SOURCE_DIR
                                      "/examples/login.wx' login '\" hello\" run' logout bye\n");
    // setsid: no controlling terminal, so the screen is standard error.
    Ran r = run_program(
        "/usr/bin/setsid", dir_,
        {"socat", "EXEC:sh " WEXLA_SOURCE_DIR "/examples/host.sh,pty,setsid,ctty,stderr",
         "EXEC:sh helper.sh"},
        dir_);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const char* transcript[] = {"login: guest\r\n", "Password: \r\n",
                                "guest@demo$ hello\r\nHello, guest!\r\n", "Goodbye."};
    size_t at = 0;
    for (const char* part : transcript) {
        size_t found = r.err.find(part, at);
        EXPECT_NE(found, std::string::npos) << part << "\n" << r.err;
        if (found != std::string::npos) at = found;
    }
}

TEST_F(ShareE2E, StdioPortReadsStandardInputAndWritesStandardOutputApart) {
    // Input and output are two pipes; without a terminal the screen is standard error.
    Ran r =
        run_program("/usr/bin/setsid", dir_,
                    {WEXLA_BINARY,
                     ": t switch case \" ping\" \" pong\" send leave timeout 5 wait ;", "t", "bye"},
                    dir_, {"WEXLA=" + dir_, "WEXLA_PORT=stdio:"}, "ping\n");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.out, "pong");
    // The input's end may be seen before the end of the program, and is then said; the line
    // end after the ping is shown only if it was read before the end.
    EXPECT_TRUE(r.err == "ping" || r.err == "ping\n" ||
                r.err == "ping\nwexla: stdio:: port closed: standard input ended\n")
        << r.err;
}

TEST_F(ShareE2E, StdioOutputWhoseReaderWentIsTheFarEndGoingNotASignal) {
    Ran r = run_program("/bin/sh", dir_,
                        {"-c",
                         "{ sleep 3 | WEXLA_PORT=stdio: setsid \"$0\" '1 sleep \" x\" send 1 sleep "
                         "\" y\" send bye'; echo \"rc=$?\" >&2; } | true",
                         WEXLA_BINARY},
                        dir_, {"WEXLA=" + dir_});
    EXPECT_EQ(r.err, "wexla: stdio:: port closed: Broken pipe\nrc=0\n");
}

}  // namespace
}  // namespace wexla::e2e
