// Tests of the shared session's socket: its file's mode and placing, its clients, the bounds.
#include "platform/posix/share_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

#include "testing/unix_socket.h"

namespace wexla::posix {
namespace {

// A short private directory (socket paths are short), removed with what is in it.
struct Dir {
    Dir() {
        std::string t = ::testing::TempDir() + "wxs_XXXXXX";
        // mkdtemp writes the final name over the Xs in t itself, so t is the path once it
        // succeeds.
        path = mkdtemp(t.data()) ? t : "";
    }
    // The tests declare their Dir before the server, so the server is destroyed first and can
    // still find its socket file.
    ~Dir() { (void)!std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    std::string path;
};

// A client socket connected to path, or -1.
int connect_to(const std::string& path) { return fake::connect_unix(path); }

// A socket file at path that nobody listens on any more (a session that was killed).
void stale_socket(const std::string& path) {
    // Closing a Unix socket does not remove its file. The name stays while a connect to it is
    // refused, which is how the server tells a dead socket from a live one.
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    close(fd);
}

// Reads what fd has within ms milliseconds of quiet.
std::string read_for(int fd, int ms, size_t want = SIZE_MAX) {
    std::string got;
    char buf[65536];
    // Ends at want bytes, after ms of silence, or at the end of the stream or an error. The result
    // can be longer than want, since one read takes whatever is there up to the buffer's size.
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

std::string file_text(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Lets the server take what its clients did, as the waiting loops would.
void serve_a_while(platform::ShareServer& s) {
    // Stops at the first 50 ms without an event. The count bounds the loop should the descriptor
    // stay ready, and several rounds are needed because some changes, such as a client leaving,
    // take more than one serve.
    for (int i = 0; i < 20; ++i) {
        pollfd p{s.poll_fd(), POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) break;
        s.serve();
    }
}

TEST(ShareServer, SocketIsOwnerOnlyFromTheStartAndItsFileGoesAtClose) {
    Dir d;
    std::string path = d / "s";
    mode_t old = umask(0);  // a lax umask must not make the socket reachable by others
    std::string error;
    auto s = UnixShareServer::open(path, &error);
    // Restored before the assertion, so a failed open does not leave the lax mask to the tests
    // that follow.
    umask(old);
    ASSERT_TRUE(s) << error;
    struct stat st;
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The private directory it was made in is gone.
    EXPECT_EQ(std::system(("test \"$(ls -A '" + d.path + "')\" = s").c_str()), 0);
    // The destructor closes once more later; by then listen_ and epoll_ are -1 and there is
    // nothing left to do.
    s->close(0);
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "the socket file stays after the close";
}

TEST(ShareServer, ExistingPathIsRefusedUnlessItIsASocketNobodyListensOn) {
    // plant puts something at "s" in a fresh directory; error is the text expected after the path.
    struct Case {
        const char* what;
        std::function<void(const Dir&)> plant;
        const char* error;  // nullptr: opens, over what was there
    };
    // Declared outside the loop so the server made by one case's plant outlives that call and is
    // still listening when the open under test runs.
    std::unique_ptr<UnixShareServer> other;  // the program that listens
    const Case cases[] = {
        {"a link to a file",
         [](const Dir& d) {
             std::ofstream(d / "victim") << "keep me";
             ASSERT_EQ(symlink((d / "victim").c_str(), (d / "s").c_str()), 0);
         },
         ": is a symbolic link (not followed)"},
        {"a link to a dead socket",
         [](const Dir& d) {
             stale_socket(d / "old");
             ASSERT_EQ(symlink((d / "old").c_str(), (d / "s").c_str()), 0);
         },
         ": is a symbolic link (not followed)"},
        {"a dangling link",
         [](const Dir& d) { ASSERT_EQ(symlink("nowhere", (d / "s").c_str()), 0); },
         ": is a symbolic link (not followed)"},
        {"a file", [](const Dir& d) { std::ofstream(d / "s") << "keep me"; },
         ": exists and is not a socket"},
        {"a socket somebody listens on",
         [&other](const Dir& d) {
             std::string err;
             other = UnixShareServer::open(d / "s", &err);
             ASSERT_TRUE(other) << err;
         },
         ": another program listens on it"},
        {"a socket of a session that was killed", [](const Dir& d) { stale_socket(d / "s"); },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dir d;
        c.plant(d);
        std::string error;
        auto s = UnixShareServer::open(d / "s", &error);
        if (c.error) {
            EXPECT_FALSE(s);
            // The slash binds tighter than the plus, so this is the full path followed by the
            // reason.
            EXPECT_EQ(error, d / "s" + c.error);
            struct stat st;
            // lstat looks at the name itself, so a dangling link counts as still there.
            ASSERT_EQ(lstat((d / "s").c_str(), &st), 0) << "what was there was removed";
            // True just for the plain-file case: for the link cases lstat reports the link, and
            // their target is checked through "victim" below.
            if (S_ISREG(st.st_mode)) {
                EXPECT_EQ(file_text(d / "s"), "keep me");
            }
            if (access((d / "victim").c_str(), F_OK) == 0) {
                EXPECT_EQ(file_text(d / "victim"), "keep me");
            }
        } else {
            ASSERT_TRUE(s) << error;
            // The kernel completes the connect from the listen queue, so no serve is needed to see
            // that the socket answers.
            int fd = connect_to(d / "s");
            EXPECT_GE(fd, 0) << "the new socket does not answer";
            if (fd >= 0) close(fd);
        }
        // Nothing is left of the private directory.
        EXPECT_NE(std::system(("ls -A '" + d.path + "' | grep -q wexla-share").c_str()), 0);
        // Closed while this round's directory still exists, so its socket file is removed
        // normally.
        other.reset();
    }
}

TEST(ShareServer, SocketReplacedMeanwhileIsNotRemovedAtClose) {
    Dir d;
    std::string error;
    auto s = UnixShareServer::open(d / "s", &error);
    ASSERT_TRUE(s) << error;
    unlink((d / "s").c_str());
    // Even if the file system hands the new file the old inode number, close also asks for a
    // socket, and this is a regular file.
    std::ofstream(d / "s") << "another's";
    s->close(0);
    EXPECT_EQ(file_text(d / "s"), "another's");
}

TEST(ShareServer, ClientsSeeEveryByteAndTheirKeysAreKeptOnlyWhenAsked) {
    Dir d;
    std::string error;
    auto s = UnixShareServer::open(d / "s", &error);
    ASSERT_TRUE(s) << error;
    int a = connect_to(d / "s"), b = connect_to(d / "s");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    // A connected client is counted only once serve has accepted it.
    serve_a_while(*s);
    EXPECT_EQ(s->clients(), 2);

    std::string all;
    // All 256 byte values, zero included, so text handling that stops at a NUL would show.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    s->broadcast(all.data(), 100);  // below a chunk: written at serve
    s->broadcast(all.data() + 100, 156);
    s->serve();
    EXPECT_EQ(read_for(a, 200, 256), all);
    EXPECT_EQ(read_for(b, 200, 256), all);

    std::string keys;
    // While keys are not kept they are still read and thrown away, so they neither fill the socket
    // nor turn up after keep_keys(true).
    ASSERT_EQ(write(a, "watch", 5), 5);
    serve_a_while(*s);
    s->take_keys(&keys);
    EXPECT_EQ(keys, "") << "keys kept while nobody asked for them";
    s->keep_keys(true);
    ASSERT_EQ(write(a, "ls\r", 3), 3);
    // Served before b types, because the order of two clients' keys within one round depends on
    // the order of epoll's events.
    serve_a_while(*s);
    ASSERT_EQ(write(b, "pwd\r", 4), 4);
    serve_a_while(*s);
    s->take_keys(&keys);
    EXPECT_EQ(keys, "ls\rpwd\r");
    s->keep_keys(false);
    ASSERT_EQ(write(b, "x", 1), 1);
    serve_a_while(*s);
    // The x was read and discarded while keeping was off, so turning it on again must not bring it
    // back.
    s->keep_keys(true);
    keys.clear();
    s->take_keys(&keys);
    EXPECT_EQ(keys, "");

    close(a);
    // Leaving takes two rounds: the first reads the end of input and keeps the client as a
    // watcher, the second sees the hang-up alone and drops it.
    serve_a_while(*s);
    EXPECT_EQ(s->clients(), 1) << "a client that left is still counted";
    close(b);
}

TEST(ShareServer, ClientPastTheLimitIsRefusedWithOneLine) {
    Dir d;
    std::string error;
    auto s = UnixShareServer::open(d / "s", &error);
    ASSERT_TRUE(s) << error;
    std::vector<int> fds;
    // None is accepted yet; they wait in the listen queue, whose length the server sets to this
    // same limit.
    for (int i = 0; i < platform::kShareMaxClients; ++i) fds.push_back(connect_to(d / "s"));
    serve_a_while(*s);
    EXPECT_EQ(s->clients(), platform::kShareMaxClients);
    int extra = connect_to(d / "s");
    ASSERT_GE(extra, 0);
    serve_a_while(*s);
    // The server closes the connection right after the line, so the read ends there without
    // waiting out the 500 ms.
    EXPECT_EQ(read_for(extra, 500), "wexla: this session has 16 clients already\r\n");
    EXPECT_EQ(s->clients(), platform::kShareMaxClients);
    close(extra);
    close(fds[0]);
    serve_a_while(*s);
    // The place was freed by the serve above; this client needs another one to be accepted.
    int next = connect_to(d / "s");
    serve_a_while(*s);
    EXPECT_EQ(s->clients(), platform::kShareMaxClients)
        << "a freed place is not given to the next client";
    for (int fd : fds) close(fd);
    close(next);
}

TEST(ShareServer, ClientThatDoesNotReadIsDisconnectedAndTheOthersMissNothing) {
    Dir d;
    std::string error;
    auto s = UnixShareServer::open(d / "s", &error);
    ASSERT_TRUE(s) << error;
    int reader = connect_to(d / "s"), stuck = connect_to(d / "s");
    serve_a_while(*s);
    ASSERT_EQ(s->clients(), 2);

    // 8 MB in pieces of the screen's size; the reader takes its part between pieces.
    std::string sent, got, piece(256, 0);
    char buf[65536];
    // 32768 pieces of 256 bytes make 8 MB, well past what the stuck client's socket and backlog
    // can hold together.
    for (int i = 0; i < 8 * 4096; ++i) {
        // Each piece starts 7 higher than the one before, so a lost, doubled or swapped piece
        // changes the data and not just its length.
        for (size_t k = 0; k < piece.size(); ++k) piece[k] = static_cast<char>(i * 7 + k);
        s->broadcast(piece.data(), piece.size());
        sent += piece;
        // Between two drains 64 pieces gather, 16 KB, which keeps the reader far from the 1 MB
        // bound.
        if (i % 64 == 0) {
            s->serve();
            ssize_t n;
            while ((n = recv(reader, buf, sizeof buf, MSG_DONTWAIT)) > 0)
                got.append(buf, static_cast<size_t>(n));
        }
    }
    // The last drain is at piece 32704. The 63 pieces after it are 16128 bytes, below the 16384 of
    // a write chunk, so they still sit in the backlog, and only a close with time to spare
    // delivers them. close(0) would lose them.
    s->close(2000);
    got += read_for(reader, 500);
    EXPECT_EQ(got.size(), sent.size());
    // Compared as a plain truth value, so a failure does not print megabytes of bytes.
    EXPECT_TRUE(got == sent) << "the reader's copy differs";
    std::vector<std::string> notes;
    s->take_notes(&notes);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "share: a client fell 1 MB behind and was disconnected");
    // The stuck one got at most its backlog's worth beyond what its socket held, then its end.
    std::string stuck_got = read_for(stuck, 500);
    EXPECT_LT(stuck_got.size(), sent.size() / 2);
    // What the stuck client did get must be an unbroken start of the stream, with no gap before
    // the cut.
    EXPECT_TRUE(sent.compare(0, stuck_got.size(), stuck_got) == 0);
    close(reader);
    close(stuck);
}

TEST(ShareServer, OutOfDescriptorsTheNewcomerWaitsAndNothingSpins) {
    Dir d;
    std::string error;
    auto s = UnixShareServer::open(d / "s", &error);
    ASSERT_TRUE(s) << error;
    int first = connect_to(d / "s");
    serve_a_while(*s);
    ASSERT_EQ(s->clients(), 1);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, (d / "s").c_str(), sizeof a.sun_path - 1);
    // Made before the limit drops, so connecting later needs no new descriptor. A new descriptor
    // takes the lowest free number, so every number below late is in use.
    int late = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // No descriptor is left for the server to accept with.
    rlimit old;
    getrlimit(RLIMIT_NOFILE, &old);
    rlimit tight = old;
    // The limit is one above the highest number allowed: numbers up to late stay valid, all are
    // taken, and accept4 fails with EMFILE.
    tight.rlim_cur = static_cast<rlim_t>(late + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    ASSERT_EQ(connect(late, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    pollfd p{s->poll_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    // The failed accept makes the server stop watching its listener; the connection stays in the
    // queue.
    s->serve();
    p.revents = 0;
    EXPECT_EQ(poll(&p, 1, 100), 0) << "the waiter would wake again and again";
    // Raising the limit does not by itself bring the newcomer in; the listener is watched again
    // when a client is dropped.
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(s->clients(), 1);
    // A client that leaves frees a descriptor: the newcomer is taken then.
    close(first);
    serve_a_while(*s);
    // The count is 1 before and after the exchange, so it cannot tell who is connected; the bytes
    // that reach late below do.
    EXPECT_EQ(s->clients(), 1);
    s->broadcast("hi", 2);
    s->serve();
    EXPECT_EQ(read_for(late, 500, 2), "hi");
    close(late);
}

TEST(ShareServer, PathThatCannotBeAnAddressIsRefused) {
    std::string error;
    // 125 bytes. sun_path holds 108 on Linux and the server keeps one for the ending zero, hence
    // 107 in the message. The length is checked before anything is created on disk.
    std::string long_path = "/tmp/" + std::string(120, 'x');
    EXPECT_FALSE(UnixShareServer::open(long_path, &error));
    EXPECT_EQ(error, long_path + ": too long for a socket (107 bytes at most)");
    EXPECT_FALSE(UnixShareServer::open("/nonexistent-dir/s", &error));
    // rfind with position 0 tests for a prefix; the system's own error text after it is left out
    // of the comparison.
    EXPECT_EQ(error.rfind("/nonexistent-dir/s: cannot make a private directory beside it: ", 0), 0u)
        << error;
}

}  // namespace
}  // namespace wexla::posix
