// End-to-end tests of the console: the program on a pseudo-terminal, typed at through its
// nested prompt; the terminal's settings must be the same after every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

const char kKernel[] =
    "code ( comment end-code\n"
    "code bye bye end-code\n"
    "code forth forth end-code\n"
    "code + popb popa add pusha end-code\n"
    "code . print end-code\n"
    "code ! popa popb putm end-code\n";

bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

class ConsolePty : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = wexla::e2e::make_temp_dir("console");
        ASSERT_FALSE(dir_.empty());
        std::ofstream(dir_ + "/kernel.def") << kKernel;
        ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(tcgetattr(slave_, &before_), 0);
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(master_);
        close(slave_);
        wexla::e2e::remove_tree(dir_);
    }

    // Starts the program with the nested prompt as its early exec word (or the words and
    // the port given), on the pty as its controlling terminal.
    void start(const std::vector<std::string>& words = {}, const std::string& port = "") {
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(slave_, 1);
            dup2(slave_, 2);
            close(master_);
            // Whatever the test runner ignores or blocks, the program starts with defaults.
            for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);
            sigset_t none_blocked;
            sigemptyset(&none_blocked);
            sigprocmask(SIG_SETMASK, &none_blocked, nullptr);
            rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
            if (chdir(dir_.c_str()) != 0) _exit(127);
            setenv("HOME", dir_.c_str(), 1);
            unsetenv("WEXLA");
            unsetenv("ETC");
            unsetenv("WEXLA_PORT");
            if (!port.empty()) setenv("WEXLA_PORT", port.c_str(), 1);
            std::vector<std::string> args = {WEXLA_BINARY};
            if (words.empty()) args.insert(args.end(), {"-E", "forth"});
            args.insert(args.end(), words.begin(), words.end());
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(WEXLA_BINARY, argv.data());
            _exit(127);
        }
        if (words.empty()) {
            ASSERT_TRUE(expect("# "));
        }
        ASSERT_TRUE(wait_mode([](const termios& t) { return !(t.c_lflag & ECHO); }));
    }

    void type(const std::string& s) {
        ASSERT_EQ(write(master_, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
    // Reads what the program shows until text appears in it (true) or 10 s pass (false).
    bool expect(const std::string& text) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (screen_.find(text, seen_) == std::string::npos) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
            pollfd p{master_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0) {
                ADD_FAILURE() << "never shown: " << testing::PrintToString(text)
                              << "\nscreen: " << testing::PrintToString(screen_.substr(seen_));
                return false;
            }
            char buf[512];
            ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) return false;
            screen_.append(buf, static_cast<size_t>(n));
        }
        seen_ = screen_.find(text, seen_) + text.size();
        return true;
    }
    template <class Pred>
    bool wait_mode(Pred pred) {
        termios t{};
        for (int i = 0; i < 1000; ++i) {
            tcgetattr(slave_, &t);
            if (pred(t)) return true;
            usleep(5000);
        }
        return false;
    }
    // How the program ended: exit code, or 128 + the signal.
    int finish() {
        int status = 0;
        for (int i = 0; i < 1000; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }
    bool restored() {
        termios after{};
        tcgetattr(slave_, &after);
        return same_settings(after, before_);
    }

    std::string dir_;
    int master_ = -1, slave_ = -1;
    pid_t pid_ = -1;
    termios before_{};
    std::string screen_;
    size_t seen_ = 0;
};

TEST_F(ConsolePty, TypedLinesAreEditedEchoedAndRun) {
    start();
    type("2 3 + .\r");
    EXPECT_TRUE(expect("2 3 + . 5  ok"));
    // Arrow keys arrive as escape sequences; Ctrl+C is a key shown in caret form.
    type(
        "12\x1b[D\x1b[D"
        "9\x1b[F .\r");
    EXPECT_TRUE(
        expect("12\b\b9"
               "12\b\b12 . 912  ok"));
    type("\x03\b");
    EXPECT_TRUE(expect("^C\b\b  \b\b"));
    type(
        "byx\x7f"
        "e\r");
    EXPECT_TRUE(expect("byx\b \be"));
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(restored());
}

// The external editor is the user's own line mode: the settings the terminal had at start,
// with their echo of control keys (an arrow shows as ^[[A) and Enter turned into a line end.
TEST_F(ConsolePty, ExternalEditorUsesTheTerminalLineMode) {
    start();
    type("1 editmode !\r");
    EXPECT_TRUE(expect("ok"));
    termios editing{};
    ASSERT_TRUE(wait_mode([&](const termios& t) {
        editing = t;
        return (t.c_lflag & ICANON) != 0;
    }));
    EXPECT_TRUE(same_settings(editing, before_));
    type("4\x1b[A\x15");  // an arrow, then the erase-line key of the terminal
    EXPECT_TRUE(expect("4^[[A"));
    type("4 5 + .\r");
    EXPECT_TRUE(expect("4 5 + .\r\n 9  ok"));
    ASSERT_TRUE(wait_mode([](const termios& t) { return (t.c_lflag & ICANON) != 0; }));
    type("bye\r");
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(restored());
}

// At the terminal's command line the line mode's own line end is the only one: no blank
// line comes between the typed line and what its words write.
TEST_F(ConsolePty, ExternalEditorAtTheCommandLineLeavesNoBlankLine) {
    start({"1 editmode !", "7 ."}, "exec:cat >/dev/null");
    EXPECT_TRUE(expect("7 "));
    type("\x1d");
    ASSERT_TRUE(wait_mode([](const termios& t) { return (t.c_lflag & ICANON) != 0; }));
    type("2 3 + .\r");
    EXPECT_TRUE(expect("5 "));
    size_t typed = screen_.rfind("2 3 + .");
    ASSERT_NE(typed, std::string::npos) << screen_;
    EXPECT_EQ(screen_.substr(typed), "2 3 + .\r\n5 ");
    type("\x1d");
    ASSERT_TRUE(wait_mode([](const termios& t) { return (t.c_lflag & ICANON) != 0; }));
    type("bye\r");
    EXPECT_EQ(finish(), 0);
    EXPECT_TRUE(restored());
}

TEST_F(ConsolePty, SignalsPutTheTerminalBack) {
    struct Case {
        const char* name;
        int sig;
        bool typed;
    } cases[] = {
        {"quit key", SIGQUIT, true},
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP", SIGHUP, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen_.clear();
        seen_ = 0;
        start();
        type("1 2");  // a line half typed
        EXPECT_TRUE(expect("1 2"));
        if (c.typed)
            type("\x1c");
        else
            kill(pid_, c.sig);
        EXPECT_EQ(finish(), 128 + c.sig);
        EXPECT_TRUE(restored());
        tcsetattr(slave_, TCSANOW, &before_);
    }
}

}  // namespace
