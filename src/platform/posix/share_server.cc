// The shared session's socket: made owner-only in a private directory, moved into place
// without following links, served through one epoll descriptor.
#include "platform/posix/share_server.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/monotonic.h"

namespace wexla::posix {

namespace {

// A client's backlog is written once this much has gathered (or at serve); below it the
// pieces of received text are only appended, so a watcher costs a write per chunk, not per piece.
constexpr size_t kWriteChunk = 16 * 1024;
// What clients may have typed before the program takes it; beyond it they are not read
// until it does (their own writes wait, the session does not).
constexpr size_t kMaxKeys = 64 * 1024;

const char kRefusal[] = "wexla: this session has 16 clients already\r\n";

std::string reason(const std::string& path, const std::string& what, int err) {
    return path + ": " + what + (err ? std::string(": ") + std::strerror(err) : "");
}

// The directory part of path, "." when it has none.
std::string dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Fills addr with path; false when the path does not fit.
bool socket_address(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memcpy(addr->sun_path, path.data(), path.size());
    return true;
}

// True when a program accepts connections on the socket at path.
bool someone_listens(const std::string& path) {
    sockaddr_un addr;
    if (!socket_address(path, &addr)) return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    int r = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // A full backlog (EAGAIN) still means a listener.
    bool listens = r == 0 || errno == EAGAIN || errno == EINPROGRESS;
    ::close(fd);
    return listens;
}

// Moves the socket file made at from to path: to a free path without ever replacing what
// appears there meanwhile (link fails on anything there, a link included); over a socket
// nobody listens on, by rename, which replaces that name and follows no link. Returns "" or
// the reason.
std::string place(const std::string& from, const std::string& path) {
    for (int tries = 0; tries < 3; ++tries) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return reason(path, "cannot look at it", errno);
            if (link(from.c_str(), path.c_str()) == 0) return "";
            if (errno == EEXIST) continue;  // something came meanwhile: look again
            return reason(path, "cannot make the socket", errno);
        }
        if (S_ISLNK(st.st_mode)) return path + ": is a symbolic link (not followed)";
        if (!S_ISSOCK(st.st_mode)) return path + ": exists and is not a socket";
        if (someone_listens(path)) return path + ": another program listens on it";
        if (rename(from.c_str(), path.c_str()) == 0) return "";
        return reason(path, "cannot replace the old socket", errno);
    }
    return path + ": changes while we look at it";
}

}  // namespace

std::unique_ptr<UnixShareServer> UnixShareServer::open(const std::string& path,
                                                       std::string* error) {
    sockaddr_un addr;
    if (path.empty()) {
        *error = "share: no path given";
        return nullptr;
    }
    if (!socket_address(path, &addr)) {
        *error = path + ": too long for a socket (" + std::to_string(sizeof addr.sun_path - 1) +
                 " bytes at most)";
        return nullptr;
    }
    // A private directory beside the path, on the same file system, where nobody else can
    // reach the socket before its mode is 0600.
    std::string dir = dir_of(path) + "/.wexla-share-XXXXXX";
    if (!mkdtemp(dir.data())) {
        *error = reason(path, "cannot make a private directory beside it", errno);
        return nullptr;
    }
    std::string temp = dir + "/s";
    std::unique_ptr<UnixShareServer> s(new UnixShareServer(path));
    s->placed_ = path;
    if (path[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (cwd) s->placed_ = std::string(cwd) + "/" + path;
        free(cwd);
    }
    std::string why;
    s->listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int dir_fd = -1;
    if (s->listen_ < 0) {
        why = reason(path, "cannot make a socket", errno);
    } else {
        // A private directory whose name is too long for an address is reached through its
        // descriptor.
        if (!socket_address(temp, &addr)) {
            dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            socket_address("/proc/self/fd/" + std::to_string(dir_fd) + "/s", &addr);
        }
        struct stat st;
        if (bind(s->listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            why = reason(path, "cannot bind", errno);
        else if (chmod(temp.c_str(), 0600) != 0 || lstat(temp.c_str(), &st) != 0)
            why = reason(path, "cannot set the socket's mode", errno);
        else if (listen(s->listen_, platform::kShareMaxClients) != 0)
            why = reason(path, "cannot listen", errno);
        else if (why = place(temp, path); why.empty())
            s->dev_ = st.st_dev, s->ino_ = st.st_ino;
    }
    if (dir_fd >= 0) ::close(dir_fd);
    unlink(temp.c_str());  // still there after link, or when placing failed
    rmdir(dir.c_str());
    if (!why.empty()) {
        *error = why;
        return nullptr;  // the destructor closes the socket; nothing was placed
    }
    s->epoll_ = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = s->listen_;
    if (s->epoll_ < 0 || epoll_ctl(s->epoll_, EPOLL_CTL_ADD, s->listen_, &ev) != 0) {
        *error = reason(path, "cannot watch the socket", errno);
        s->close(0);
        return nullptr;
    }
    return s;
}

UnixShareServer::~UnixShareServer() { close(0); }

size_t UnixShareServer::find(int fd) const {
    for (size_t i = 0; i < clients_.size(); ++i)
        if (clients_[i].fd == fd) return i;
    return clients_.size();
}

void UnixShareServer::watch(Client& c) {
    bool out = c.pending() > 0;
    bool in = !c.input_ended && (!keep_keys_ || keys_.size() < kMaxKeys);
    if (out == c.watch_out && in == c.watch_in) return;
    epoll_event ev{};
    ev.events = (in ? EPOLLIN : 0u) | (out ? EPOLLOUT : 0u);
    ev.data.fd = c.fd;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, c.fd, &ev);
    c.watch_out = out;
    c.watch_in = in;
}

void UnixShareServer::drop(size_t i) {
    epoll_ctl(epoll_, EPOLL_CTL_DEL, clients_[i].fd, nullptr);
    ::close(clients_[i].fd);
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
    watch_listener(true);  // a descriptor is free again
}

void UnixShareServer::watch_listener(bool on) {
    if (on == listening_ || epoll_ < 0 || listen_ < 0) return;
    epoll_event ev{};
    ev.events = on ? static_cast<uint32_t>(EPOLLIN) : 0u;
    ev.data.fd = listen_;
    epoll_ctl(epoll_, EPOLL_CTL_MOD, listen_, &ev);
    listening_ = on;
}

void UnixShareServer::accept_clients() {
    for (;;) {
        int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            // Out of descriptors: the listener would stay readable and the waiter spin. It is
            // not watched until a client leaves; newcomers wait in its queue meanwhile.
            if (errno == EMFILE || errno == ENFILE) watch_listener(false);
            return;  // none waiting
        }
        // The socket's mode lets only us (and root) connect; the peer's credentials say so
        // once more, whatever the directory allowed.
        ucred cred{};
        socklen_t len = sizeof cred;
        bool ours = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                    (cred.uid == geteuid() || cred.uid == 0);
        if (!ours || clients() >= platform::kShareMaxClients) {
            if (ours) (void)!send(fd, kRefusal, sizeof kRefusal - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            ::close(fd);
            continue;
        }
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) != 0) {
            ::close(fd);
            continue;
        }
        Client c;
        c.fd = fd;
        clients_.push_back(std::move(c));
        watch(clients_.back());
    }
}

bool UnixShareServer::write_client(Client& c) {
    while (c.pending() > 0) {
        ssize_t n = send(c.fd, c.backlog.data() + c.head, c.pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.head += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        return false;  // the client went
    }
    if (c.pending() == 0) {
        c.backlog.clear();
        c.head = 0;
    } else if (c.head >= kWriteChunk && c.head * 2 >= c.backlog.size()) {
        c.backlog.erase(0, c.head);
        c.head = 0;
    }
    watch(c);
    return true;
}

bool UnixShareServer::read_client(Client& c) {
    char buf[4096];
    for (;;) {
        if (keep_keys_ && keys_.size() >= kMaxKeys) break;
        ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            if (keep_keys_) keys_.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0) return false;
        c.input_ended = true;  // shut its side only: it may still watch
        break;
    }
    for (Client& other : clients_) watch(other);  // the kept keys may have filled
    return true;
}

void UnixShareServer::broadcast(const char* data, size_t n) {
    if (n == 0) return;
    for (size_t i = 0; i < clients_.size();) {
        Client& c = clients_[i];
        c.backlog.append(data, n);
        bool alive = c.pending() < kWriteChunk || write_client(c);
        if (alive && c.pending() > platform::kShareMaxBacklog) {
            notes_.push_back("share: a client fell 1 MB behind and was disconnected");
            alive = false;
        }
        if (alive)
            ++i;
        else
            drop(i);
    }
}

void UnixShareServer::flush() {
    for (size_t i = 0; i < clients_.size();) {
        if (clients_[i].pending() > 0 && !clients_[i].watch_out && !write_client(clients_[i]))
            drop(i);
        else
            ++i;
    }
}

void UnixShareServer::serve() {
    if (epoll_ < 0) return;
    flush();  // what gathered below a chunk goes out now
    epoll_event evs[32];
    int n;
    do {
        n = epoll_wait(epoll_, evs, 32, 0);
    } while (n < 0 && errno == EINTR);
    for (int k = 0; k < n; ++k) {
        int fd = evs[k].data.fd;
        if (fd == listen_) {
            accept_clients();
            continue;
        }
        size_t i = find(fd);
        if (i == clients_.size()) continue;  // dropped by an earlier event
        uint32_t e = evs[k].events;
        bool gone = (e & EPOLLIN) && !read_client(clients_[i]);
        if (!gone && (e & EPOLLOUT)) gone = !write_client(clients_[i]);
        // A hang-up with nothing left to read; input still waiting is read first.
        if (!gone && (e & (EPOLLHUP | EPOLLERR)) && !(e & EPOLLIN)) gone = true;
        if (gone) drop(i);
    }
}

void UnixShareServer::keep_keys(bool keep) {
    if (keep == keep_keys_) return;
    keep_keys_ = keep;
    if (!keep) keys_.clear();
    for (Client& c : clients_) watch(c);
}

void UnixShareServer::take_keys(std::string* keys) {
    if (keys_.empty()) return;
    bool was_full = keys_.size() >= kMaxKeys;
    keys->append(keys_);
    keys_.clear();
    if (was_full)
        for (Client& c : clients_) watch(c);
}

void UnixShareServer::take_notes(std::vector<std::string>* notes) {
    for (std::string& s : notes_) notes->push_back(std::move(s));
    notes_.clear();
}

void UnixShareServer::close(int timeout_ms) {
    // The clients get what is still theirs while they take it, within the time given.
    long deadline = now_ms() + timeout_ms;
    while (timeout_ms > 0) {
        std::vector<pollfd> fds;
        for (size_t i = 0; i < clients_.size();) {
            if (clients_[i].pending() > 0 && !write_client(clients_[i])) {
                drop(i);
                continue;
            }
            if (clients_[i].pending() > 0) fds.push_back({clients_[i].fd, POLLOUT, 0});
            ++i;
        }
        long left = deadline - now_ms();
        if (fds.empty() || left <= 0) break;
        if (poll(fds.data(), fds.size(), static_cast<int>(left)) < 0 && errno != EINTR) break;
    }
    while (!clients_.empty()) drop(clients_.size() - 1);
    if (listen_ >= 0) {
        ::close(listen_);
        listen_ = -1;
        // Removed only while it is still the socket we placed: a later session may own the
        // path by now.
        struct stat st;
        if (ino_ != 0 && lstat(placed_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
            st.st_dev == dev_ && st.st_ino == ino_)
            unlink(placed_.c_str());
        ino_ = 0;
    }
    if (epoll_ >= 0) ::close(epoll_);
    epoll_ = -1;
}

std::unique_ptr<platform::ShareServer> open_unix_share(const std::string& path,
                                                       std::string* error) {
    return UnixShareServer::open(path, error);
}

}  // namespace wexla::posix
