// End-to-end tests of the terminal's comforts through the built program, on a pty console and
// a pty device whose master ends the test holds: the bytes on the screen, in the capture log
// and on the wire for each setting, the pacing on the wire, the port list, and the window size
// an exec: command sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace {

using Clock = std::chrono::steady_clock;
using wexla::e2e::read_file;

int ms_left(Clock::time_point end) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// Reads fd into *seen until it holds at least n bytes after from (true) or 10 s pass.
bool read_until_size(int fd, std::string* seen, size_t from, size_t n) {
    auto end = Clock::now() + std::chrono::seconds(10);
    while (seen->size() < from + n) {
        pollfd p{fd, POLLIN, 0};
        char buf[4096];
        if (ms_left(end) == 0 || poll(&p, 1, ms_left(end)) <= 0) return false;
        ssize_t k = read(fd, buf, sizeof buf);
        if (k <= 0) return false;
        seen->append(buf, static_cast<size_t>(k));
    }
    return true;
}

// Reads fd into *seen until text appears after from (true) or 10 s pass.
bool read_until(int fd, std::string* seen, const std::string& text, size_t from = 0) {
    auto end = Clock::now() + std::chrono::seconds(10);
    while (seen->find(text, from) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        char buf[4096];
        if (ms_left(end) == 0 || poll(&p, 1, ms_left(end)) <= 0) break;
        ssize_t k = read(fd, buf, sizeof buf);
        if (k <= 0) break;
        seen->append(buf, static_cast<size_t>(k));
    }
    if (seen->find(text, from) != std::string::npos) return true;
    ADD_FAILURE() << "never seen: " << testing::PrintToString(text)
                  << "\nseen: " << testing::PrintToString(*seen);
    return false;
}

// What the console shows for text: its output processing starts each "\n" with a CR.
std::string onlcr(const std::string& text) {
    std::string s;
    for (char c : text) {
        if (c == '\n') s += '\r';
        s += c;
    }
    return s;
}

using wexla::e2e::PtyPair;

/// The program on a pty console, in a directory of its own with the shipped def-files.
class ComfortsE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = wexla::e2e::make_temp_dir("comforts");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {s_.in, s_.out, s_.err})
            if (fd >= 0) close(fd);
        wexla::e2e::remove_tree(dir_);
    }
    /// Starts the program with the port and the words on the console; waits until the words
    /// have run, which they show by writing "ready" last (or first, when they go on).
    void start(const std::string& port, const std::string& words, bool ready_first = false) {
        std::string line = ready_first ? ".\" ready\" " + words : words + " .\" ready\"";
        s_ = wexla::e2e::start_wexla(dir_, port, {line}, {}, console_.slave);
        ASSERT_GE(s_.pid, 0);
        pid_ = s_.pid;
        ASSERT_TRUE(read_until(console_.master, &screen_, "ready"));
        mark_ = screen_.find("ready") + 5;
    }
    /// Types bye on the command line and waits for the end; the exit code.
    int end() {
        EXPECT_TRUE(
            console_.write_all("\x1d"
                               "bye\r"));
        auto end = Clock::now() + std::chrono::seconds(10);
        // Read the console until the program has gone, so that nothing it wrote is lost.
        int status = 0;
        for (;;) {
            pollfd p{console_.master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[4096];
                ssize_t k = read(console_.master, buf, sizeof buf);
                if (k > 0) screen_.append(buf, static_cast<size_t>(k));
            }
            if (waitpid(pid_, &status, WNOHANG) == pid_) break;
            if (Clock::now() > end) return -1;
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    /// What the screen showed after "ready".
    std::string shown() const { return screen_.substr(mark_); }

    std::string dir_;
    PtyPair console_{30, 100};
    wexla::e2e::Started s_;
    pid_t pid_ = -1;
    std::string screen_;
    size_t mark_ = 0;
};

// The command line's echo when bye ends the run.
const std::string kByeEcho = ":bye\r\n";

TEST_F(ComfortsE2E, ScreenAndLogForEachSetting) {
    std::string sixteen;  // sixteen x in hexadecimal
    for (int i = 0; i < 16; ++i) sixteen += "78 ";
    struct Case {
        const char* words;  // the settings
        std::string received;
        std::string screen, log;  // the screen before the console's CR before each LF
    } cases[] = {
        {"", "a\r\nb\tc\x7f", "a\r\nb\tc\x7f", "a\r\nb\tc\x7f"},
        {"imap-lfcrlf", "a\nb", "a\r\nb", "a\r\nb"},
        {"imap-igncr imap-crlf", "a\r\nb\rc", "a\nbc", "a\nbc"},
        {"hex-on", "hi\n\x80", "68 69 0a 80 ", "hi\n\x80"},
        {"hex-on imap-crlf", std::string(17, 'x') + "\r", sixteen + "\n78 0d ",
         std::string(17, 'x') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        PtyPair device;
        screen_.clear();
        start(device.path, std::string(c.words) + " \" cap.log\" log");
        ASSERT_TRUE(device.write_all(c.received));
        std::string want = onlcr(c.screen);
        ASSERT_TRUE(read_until_size(console_.master, &screen_, mark_, want.size())) << shown();
        EXPECT_EQ(end(), 0);
        EXPECT_EQ(shown(), want + kByeEcho);
        EXPECT_EQ(read_file(dir_ + "/cap.log"), c.log);
        unlink((dir_ + "/cap.log").c_str());
    }
}

TEST_F(ComfortsE2E, StampsOnTheScreenAndInTheLogWithImap) {
    struct Case {
        const char* words;
        const char* first;  // the pattern of the first stamp
        const char* second;
    } cases[] = {
        {"stamps-delta imap-crlf", R"(\+\d{4}\.\d{3} )", R"(\+0001\.\d{3} )"},
        {"stamps-on imap-crlf", R"(\d\d:\d\d:\d\d\.\d{3} )", R"(\d\d:\d\d:\d\d\.\d{3} )"},
        {"stamps-iso imap-crlf", R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} )",
         R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        PtyPair device;
        screen_.clear();
        start(device.path, std::string(c.words) + " \" cap.log\" log");
        ASSERT_TRUE(device.write_all("one\r"));
        ASSERT_TRUE(read_until(console_.master, &screen_, "one\r\n", mark_));
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        ASSERT_TRUE(device.write_all("tw"));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(device.write_all("o\r"));  // the line's stamp is its first byte's
        ASSERT_TRUE(read_until(console_.master, &screen_, "two\r\n", mark_));
        EXPECT_EQ(end(), 0);
        std::string line = std::string("(") + c.first + ")one\n(" + c.second + ")two\n";
        std::smatch screen_match, log_match;
        std::string log = read_file(dir_ + "/cap.log");
        std::string screen = shown();
        EXPECT_TRUE(std::regex_match(screen, screen_match, std::regex(onlcr(line) + kByeEcho)))
            << testing::PrintToString(screen);
        EXPECT_TRUE(std::regex_match(log, log_match, std::regex(line)))
            << testing::PrintToString(log);
        // The log's stamps are those of the screen.
        if (screen_match.size() == 3 && log_match.size() == 3) {
            EXPECT_EQ(screen_match[1], log_match[1]);
            EXPECT_EQ(screen_match[2], log_match[2]);
        }
        unlink((dir_ + "/cap.log").c_str());
    }
}

TEST_F(ComfortsE2E, TypedKeysMappedOnTheWireAndEchoed) {
    struct Case {
        const char* words;
        std::string typed, wire, screen;
    } cases[] = {
        {"", "ab\r\x7f", "ab\r\x7f", ""},
        {"echo-on", "ab\r", "ab\r", "ab\r"},
        {"echo-on omap-crcrlf omap-delbs", "ab\r\x7f", "ab\r\n\b", onlcr("ab\r\n\b")},
        {"omap-crlf omap-bsdel", "x\r\b", "x\n\x7f", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        PtyPair device;
        screen_.clear();
        start(device.path, c.words);
        ASSERT_TRUE(console_.write_all(c.typed));
        std::string wire;
        ASSERT_TRUE(read_until_size(device.master, &wire, 0, c.wire.size()));
        ASSERT_TRUE(read_until_size(console_.master, &screen_, mark_, c.screen.size()));
        EXPECT_EQ(end(), 0);
        EXPECT_EQ(wire, c.wire);
        EXPECT_EQ(shown(), c.screen + kByeEcho);
    }
}

TEST_F(ComfortsE2E, PacingOnTheWireDoesNotHoldUpTheReceiveSide) {
    PtyPair device;
    // The script sends, then at once waits for the device's answer, which comes while the
    // paced bytes are still going out.
    start(device.path, "60 250 pace \" ab\\rcdefgh\" send \" ping\" 10 waitfor . .\" waited\"",
          true);
    const std::string want = "ab\rcdefgh";
    std::vector<Clock::time_point> at;
    std::string wire;
    bool answered = false;
    size_t wire_when_seen = 0;
    auto end_time = Clock::now() + std::chrono::seconds(10);
    while (wire.size() < want.size() && ms_left(end_time) > 0) {
        pollfd p[2] = {{device.master, POLLIN, 0}, {console_.master, POLLIN, 0}};
        if (poll(p, 2, ms_left(end_time)) <= 0) break;
        if (p[0].revents) {
            char b;
            if (read(device.master, &b, 1) != 1) break;
            wire += b;
            at.push_back(Clock::now());
            if (wire.size() == 1) {
                ASSERT_TRUE(device.write_all("ping"));
                answered = true;
            }
        }
        if (p[1].revents) {
            char buf[256];
            ssize_t k = read(console_.master, buf, sizeof buf);
            if (k > 0) screen_.append(buf, static_cast<size_t>(k));
            if (wire_when_seen == 0 && screen_.find("1 waited", mark_) != std::string::npos)
                wire_when_seen = wire.size();
        }
    }
    ASSERT_TRUE(answered);
    ASSERT_EQ(wire, want);
    ASSERT_TRUE(read_until(console_.master, &screen_, "1 waited", mark_));
    if (wire_when_seen == 0) wire_when_seen = want.size();
    EXPECT_LT(wire_when_seen, want.size()) << "the wait ended only after the sending";
    // Each gap a good part of the pause asked for (a late read of the byte before, on a busy
    // machine, makes it look shorter; without pacing the bytes come all at once), and the
    // whole no shorter than the pauses.
    auto ms = [](Clock::duration d) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    int total = 0;
    for (size_t i = 1; i < wire.size(); ++i) {
        int want_gap = wire[i - 1] == '\r' ? 60 + 250 : 60;
        total += want_gap;
        EXPECT_GE(ms(at[i] - at[i - 1]), want_gap / 4) << "before byte " << i;
    }
    EXPECT_GE(ms(at.back() - at.front()), total - 20);
    EXPECT_EQ(end(), 0);
}

TEST_F(ComfortsE2E, TheEndWaitsForThePacedBytes) {
    PtyPair device;
    // Nine pauses of 80 ms after the script has ended: the close sends them all.
    start(device.path, "80 0 pace \" 0123456789\" send bye", true);
    std::string wire;
    EXPECT_TRUE(read_until_size(device.master, &wire, 0, 10));
    EXPECT_EQ(wire, "0123456789");
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(ComfortsE2E, ExecCommandSeesTheConsolesWindowSizeAndItsChanges) {
    start("exec:stty size; read x; stty size; sleep 60", "");
    ASSERT_TRUE(read_until(console_.master, &screen_, "30 100\r", mark_));
    winsize ws{40, 120, 0, 0};
    ASSERT_EQ(ioctl(console_.master, TIOCSWINSZ, &ws), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(console_.write_all("x\r"));
    EXPECT_TRUE(read_until(console_.master, &screen_, "40 120\r", mark_));
    EXPECT_EQ(end(), 0);
}

TEST(ComfortsBatch, ExecCommandWithoutATerminalSeesEightyByTwentyFour) {
    std::string dir = wexla::e2e::make_temp_dir("comforts_batch");
    ASSERT_FALSE(dir.empty());
    wexla::e2e::Ran r =
        wexla::e2e::run_program(WEXLA_BINARY, dir, {"0 receive type bye"}, dir,
                                {"WEXLA=" WEXLA_SOURCE_DIR "/kernel", "WEXLA_PORT=exec:stty size"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.out.find("24 80"), std::string::npos) << r.out;
    wexla::e2e::remove_tree(dir);
}

TEST(ComfortsBatch, PortsListsWhatIsThereOrSaysThereIsNone) {
    std::string dir = wexla::e2e::make_temp_dir("comforts_ports");
    ASSERT_FALSE(dir.empty());
    wexla::e2e::Ran r = wexla::e2e::run_program(WEXLA_BINARY, dir, {"-E", "ports", "bye"}, dir,
                                                {"WEXLA=" WEXLA_SOURCE_DIR "/kernel"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    if (r.out != "no serial port found\n") {
        std::regex line(R"(/dev/(serial/by-id/\S+ -> /dev/\S+|tty(USB|ACM|S)\d+))");
        size_t from = 0;
        for (size_t nl; (nl = r.out.find('\n', from)) != std::string::npos; from = nl + 1)
            EXPECT_TRUE(std::regex_match(r.out.substr(from, nl - from), line))
                << r.out.substr(from, nl - from);
        EXPECT_EQ(from, r.out.size()) << "the last line has its line end";
    }
    wexla::e2e::remove_tree(dir);
}

}  // namespace
