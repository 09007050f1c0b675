// End-to-end test of an idle session's memory: a session in its terminal loop on a silent
// serial line (a pty) holds few of its own pages once it waits, still works after, and
// gives back again what traffic brought in once it has been quiet a while.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "run_program.h"

namespace wexla::e2e {
namespace {

/// The resident KB of the mappings of the program's own file (its code and data), from
/// /proc/PID/smaps; -1 when it cannot be read.
long own_resident_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps");
    if (!f) return -1;
    std::string line;
    bool own = false;
    long kb = 0;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string first;
        in >> first;
        if (first == "Rss:") {
            long n = 0;
            in >> n;
            if (own) kb += n;
        } else if (first.find('-') != std::string::npos && first.back() != ':') {
            std::string perms, offset, dev, inode, path;
            in >> perms >> offset >> dev >> inode >> path;
            own = path == WEXLA_BINARY;
        }
    }
    return kb;
}

/// Reads fd until want has come or ms pass; whether it came.
bool read_until(int fd, const std::string& want, int ms, std::string* got) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got->find(want) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        got->append(buf, static_cast<size_t>(n));
    }
    return true;
}

TEST(IdleMemory, AQuietSessionGivesBackWhatStartUpAndTrafficBroughtInAndStillWorks) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own memory hides the program's";
#endif
    std::string dir = make_temp_dir("idle");
    ASSERT_FALSE(dir.empty());
    int console = -1, console_slave = -1, line = -1, line_slave = -1;
    ASSERT_EQ(openpty(&console, &console_slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(openpty(&line, &line_slave, nullptr, nullptr, nullptr), 0);
    std::string device = ttyname(line_slave);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setsid();
        ioctl(console_slave, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd) dup2(console_slave, fd);
        close(console);
        close(line);
        close(line_slave);
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("HOME", dir.c_str(), 1);
        setenv("WEXLA", WEXLA_SOURCE_DIR "/kernel", 1);
        setenv("WEXLA_PORT", device.c_str(), 1);
        unsetenv("ETC");
        execl(WEXLA_BINARY, WEXLA_BINARY, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(console_slave);

    // Start-up runs code from all over the program: about a megabyte of it is resident when
    // the session first waits. What the wait itself needs is a few pages.
    constexpr long kBoundKb = 400;
    long kb = -1;
    std::string screen;
    for (int i = 0; i < 100; ++i) {
        read_until(console, "\x01", 100, &screen);  // takes what it shows meanwhile
        kb = own_resident_kb(pid);
        if (kb >= 0 && kb <= kBoundKb) break;
    }
    EXPECT_GE(kb, 0);
    EXPECT_LE(kb, kBoundKb) << "KB of its own resident";
    // The shipped definitions compile a regex case; no wait has run it, so no machine code
    // (and no writable executable memory) was made for it.
    std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
    EXPECT_EQ(maps.find(" rwxp "), std::string::npos) << maps;

    // The pages come back as they are used: what arrives is shown, what is typed is sent.
    ASSERT_EQ(write(line, "from the line", 13), 13);
    EXPECT_TRUE(read_until(console, "from the line", 5000, &screen)) << screen;
    ASSERT_EQ(write(console, "typed", 5), 5);
    std::string sent;
    EXPECT_TRUE(read_until(line, "typed", 5000, &sent)) << sent;

    // What the traffic brought back goes again once the session has been quiet a while.
    kb = -1;
    for (int i = 0; i < 150; ++i) {
        read_until(console, "\x01", 100, &screen);
        kb = own_resident_kb(pid);
        if (kb >= 0 && kb <= kBoundKb) break;
    }
    EXPECT_LE(kb, kBoundKb) << "KB of its own resident after a quiet spell";

    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(console);
    close(line);
    close(line_slave);
    remove_tree(dir);
}

}  // namespace
}  // namespace wexla::e2e
