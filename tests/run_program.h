// Runs a program to its end for the end-to-end tests: its directory, arguments, environment
// and standard input given; its standard output, standard error and exit code collected.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace wexla::e2e {

/// What a finished program left: its output, its messages and its exit code (128 + the
/// signal when a signal ended it, -1 when it ran past its time and was killed).
struct Ran {
    std::string out, err;
    int rc = -1;
};

inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

/// The build directory: where the built program is.
inline std::string build_dir() {
    std::string binary = WEXLA_BINARY;
    return binary.substr(0, binary.rfind('/'));
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

/// A fresh directory under the test's temporary directory; "" when none can be made.
inline std::string make_temp_dir(const std::string& tag) {
    std::string tmpl = ::testing::TempDir() + "wexla_" + tag + "_XXXXXX";
    return mkdtemp(tmpl.data()) ? tmpl : "";
}

inline void remove_tree(const std::string& dir) {
    if (dir.empty()) return;
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

/// Runs program in dir with the arguments, with the environment of the tests less WEXLA,
/// ETC and WEXLA_PORT, HOME set to home, then the "NAME=value" entries of env. Standard input
/// is a pipe holding input, which then ends. Gives up after the seconds given.
inline Ran run_program(const std::string& program, const std::string& dir,
                       const std::vector<std::string>& args, const std::string& home,
                       const std::vector<std::string>& env = {}, const std::string& input = "",
                       int seconds = 30) {
    Ran r;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "no pipes";
        return r;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
        if (chdir(dir.c_str()) != 0) _exit(127);
        unsetenv("WEXLA");
        unsetenv("ETC");
        unsetenv("WEXLA_PORT");
        setenv("HOME", home.c_str(), 1);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // The input is small: it fits the pipe, and its end tells the program no key comes more.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) ADD_FAILURE() << "input";
    close(in[1]);

    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::seconds(seconds);
    int fds[2] = {out[0], err[0]};
    std::string* sinks[2] = {&r.out, &r.err};
    bool timed_out = false;
    while (fds[0] >= 0 || fds[1] >= 0) {
        pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0 || poll(p, 2, static_cast<int>(left.count())) <= 0) {
            timed_out = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i] < 0 || !p[i].revents) continue;
            char buf[4096];
            ssize_t n = read(fds[i], buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0) close(fd);
    if (timed_out) {
        ADD_FAILURE() << program << " ran for more than " << seconds << " s\nout: " << r.out
                      << "\nerr: " << r.err;
        kill(pid, SIGKILL);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.rc = timed_out ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

/// A program left running by start_wexla: its process and the test's ends of its pipes.
struct Started {
    pid_t pid = -1;
    int in = -1, out = -1, err = -1;
};

/// Starts the built program in dir with the port and the exec words, WEXLA at the shipped
/// kernel, HOME at dir, no ETC, then the "NAME=value" entries of env. Standard input, output
/// and error are pipes the test holds, unless a terminal fd is given: then input and output
/// (and error too with errors_to_terminal) are that terminal, which becomes the controlling
/// one. The child starts with the default signal actions and holds nothing else of the
/// test's. A failure gives pid -1.
inline Started start_wexla(const std::string& dir, const std::string& port,
                           const std::vector<std::string>& words,
                           const std::vector<std::string>& env = {}, int terminal = -1,
                           bool errors_to_terminal = true) {
    Started s;
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return s;
    pid_t pid = fork();
    if (pid < 0) return s;
    if (pid == 0) {
        if (terminal >= 0) {
            setsid();
            ioctl(terminal, TIOCSCTTY, 0);
            dup2(terminal, 0);
            dup2(terminal, 1);
            dup2(errors_to_terminal ? terminal : err[1], 2);
        } else {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
        }
        // Nothing else of the test's: a pipe end kept here would never let input end.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(dir.c_str()) != 0) _exit(127);
        setenv("HOME", dir.c_str(), 1);
        setenv("WEXLA", WEXLA_SOURCE_DIR "/kernel", 1);
        unsetenv("ETC");
        setenv("WEXLA_PORT", port.c_str(), 1);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(WEXLA_BINARY)};
        for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
        argv.push_back(nullptr);
        execv(WEXLA_BINARY, argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    s.pid = pid;
    s.in = in[1];
    s.out = out[0];
    s.err = err[0];
    return s;
}

}  // namespace wexla::e2e
