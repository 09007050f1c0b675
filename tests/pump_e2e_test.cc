// What the port's pump and send path promise whatever the script does next: sent bytes on
// their way at once, the log and a failed log write without delay, and a send queue that
// stays bounded when the far end does not read.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "run_program.h"

namespace wexla::e2e {
namespace {

using Clock = std::chrono::steady_clock;

int64_t ms_since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// The resident set of a process in KB, from /proc; -1 when it cannot be read.
long rss_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// Reads fd until want has come or ms pass; what came.
std::string read_until(int fd, const std::string& want, int ms) {
    std::string got;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (got.find(want) == std::string::npos) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0) break;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

// A wexla on a tcp: port whose far end the test holds, killed at the end: the scripts here
// never end by themselves.
class PumpE2E : public InTempDir {
  protected:
    void start(const std::vector<std::string>& words) {
        ASSERT_GE(listener_.fd, 0);
        s_ = start_wexla(dir_, listener_.port_value(), words);
        ASSERT_GT(s_.pid, 0);
        out_ = std::make_unique<Collector>(s_.out);
        err_ = std::make_unique<Collector>(s_.err);
        peer_ = listener_.accept_one();
        ASSERT_GE(peer_, 0) << err_->text();
    }
    void TearDown() override {
        if (s_.pid > 0) {
            kill(s_.pid, SIGKILL);
            waitpid(s_.pid, nullptr, 0);
        }
        if (s_.in >= 0) close(s_.in);
        out_.reset();
        err_.reset();
        if (peer_ >= 0) close(peer_);
        InTempDir::TearDown();
    }
    TcpListener listener_;
    Started s_;
    std::unique_ptr<Collector> out_, err_;
    int peer_ = -1;
};

// What these wait for came, when it went wrong, only once the script blocked or ended; a
// second is far from that and leaves room for a loaded machine and the sanitizers.
constexpr int64_t kSoonMs = 1000;

TEST_F(PumpE2E, SentBytesReachThePeerWhileTheScriptComputes) {
    // Nothing blocks after the send: the loop never ends and never waits.
    start({": spin begin 0 end ;", "\" HELLO\" send 65 csend spin"});
    auto accepted = Clock::now();
    EXPECT_EQ(read_until(peer_, "HELLOA", 3000), "HELLOA");
    EXPECT_LE(ms_since(accepted), kSoonMs);
}

TEST_F(PumpE2E, APollingScriptsLogHoldsWhatCameAtOnce) {
    // creceive in a loop never blocks: the log is written out when a poll finds nothing.
    start({"\" cap.log\" log", ": poll begin creceive drop 0 end ;", "poll"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // polling by now
    ASSERT_EQ(write(peer_, "first line\n", 11), 11);
    auto sent = Clock::now();
    std::string log;
    while (log.find("first line\n") == std::string::npos && ms_since(sent) < 3000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        log = read_file(path("cap.log"));
    }
    EXPECT_EQ(log, "first line\n");
    EXPECT_LE(ms_since(sent), kSoonMs);
}

TEST_F(PumpE2E, AFailedLogWriteIsSaidAtThatWrite) {
    start({"\" /dev/full\" log", ": poll begin creceive drop 0 end ;", "poll"});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(write(peer_, "lost\n", 5), 5);
    auto sent = Clock::now();
    EXPECT_TRUE(err_->wait_text("logfile write failed", 3)) << out_->text() << err_->text();
    EXPECT_LE(ms_since(sent), kSoonMs);
    EXPECT_TRUE(out_->wait_text("lost\n", 3)) << out_->text();  // the screen had it
}

TEST_F(PumpE2E, SendingToAPeerThatDoesNotReadKeepsMemoryBounded) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own memory hides the program's";
#endif
    // 200 MB in 200-byte pieces; the peer reads nothing, so the sending waits for it.
    std::string piece(199, 'x');
    start({": big 1000 0 do 1000 0 do \" " + piece + "\" send 10 csend loop loop ;", "big"});
    long most = 0;
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        most = std::max(most, rss_kb(s_.pid));
    }
    EXPECT_GT(most, 0);
    EXPECT_LT(most, 20 * 1024) << "KB resident";
    // The program still answers the quit key while it waits for the port.
    kill(s_.pid, SIGQUIT);
    int status = 0;
    for (int i = 0; i < 500 && waitpid(s_.pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(WIFEXITED(status)) << err_->text();
    EXPECT_EQ(WEXITSTATUS(status), 3);
    s_.pid = -1;
}

}  // namespace
}  // namespace wexla::e2e
