// ser2net for the tests, the one launcher: started on loopback with the com-port option for
// a serial device the test holds, and stopped again.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace wexla::fake {

inline void stop_process(pid_t* pid) {
    if (*pid <= 0) return;
    kill(*pid, SIGTERM);
    // ser2net may not end on SIGTERM at once: a bounded wait, then SIGKILL.
    for (int i = 0; i < 200 && waitpid(*pid, nullptr, WNOHANG) == 0; ++i) usleep(10000);
    if (waitpid(*pid, nullptr, WNOHANG) == 0) {
        kill(*pid, SIGKILL);
        waitpid(*pid, nullptr, 0);
    }
    *pid = -1;
}

inline bool have_ser2net() { return std::system("command -v ser2net >/dev/null 2>&1") == 0; }

// A loopback port the system just had free.
inline int free_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

// Whether process pid listens on 127.0.0.1:port: a listening socket in /proc/net/tcp whose
// inode is among the process's descriptors. (A probing connection would make ser2net open
// and close the device before the program under test connects.)
inline bool listens(pid_t pid, int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char want[32];
    std::snprintf(want, sizeof want, "0100007F:%04X", port);
    std::string inode;
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream s(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, node;
        s >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> node;
        if (local == want && state == "0A") inode = node;
    }
    if (inode.empty()) return false;
    std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
    std::string socket_link = "socket:[" + inode + "]";
    for (int fd = 0; fd < 256; ++fd) {
        char target[128];
        ssize_t n = readlink((fds + std::to_string(fd)).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == socket_link) return true;
    }
    return false;
}

/// ser2net on loopback with the com-port option, its serial side on the device given, its pid
/// file in dir; a new port is tried when the one picked was taken meanwhile.
struct Ser2net {
    explicit Ser2net(const std::string& device, const std::string& dir) {
        for (int attempt = 0; attempt < 3 && !ready; ++attempt) {
            port = free_port();
            std::string pidfile = dir + "/ser2net.pid";
            std::string config = "connection: &wexla#  accepter: telnet(rfc2217),tcp,127.0.0.1," +
                                 std::to_string(port) + "#  connector: serialdev," + device +
                                 ",9600n81,local";
            pid = fork();
            if (pid == 0) {
                int null = ::open("/dev/null", O_RDWR);
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
                for (int fd = 3; fd < 1024; ++fd) close(fd);
                execlp("ser2net", "ser2net", "-n", "-u", "-P", pidfile.c_str(), "-Y",
                       config.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!(ready = listens(pid, port)) && std::chrono::steady_clock::now() < end &&
                   waitpid(pid, nullptr, WNOHANG) == 0)
                usleep(10000);
            if (!ready) stop_process(&pid);
        }
    }
    ~Ser2net() { stop(); }
    void stop() { stop_process(&pid); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    int port = 0;
    pid_t pid = -1;
    bool ready = false;
};

}  // namespace wexla::fake
