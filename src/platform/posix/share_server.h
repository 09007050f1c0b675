// The shared session on Linux: a Unix-domain stream socket, owner-only, and its clients.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/share.h"

namespace wexla::posix {

/// Listens on a socket file made in a private directory beside the path (so its mode is 0600
/// from the first moment) and then moved to the path without following a link there. A path
/// that exists is refused unless it is a socket nobody listens on, which is replaced. One
/// epoll descriptor watches the listening socket and every client, so the waiting loops poll
/// one descriptor for all of them.
class UnixShareServer : public platform::ShareServer {
  public:
    /// Returns the server, or nullptr with *error "<path>: <reason>".
    static std::unique_ptr<UnixShareServer> open(const std::string& path, std::string* error);
    ~UnixShareServer() override;
    UnixShareServer(const UnixShareServer&) = delete;
    UnixShareServer& operator=(const UnixShareServer&) = delete;

    const std::string& path() const override { return path_; }
    int clients() const override { return static_cast<int>(clients_.size()); }
    void broadcast(const char* data, size_t n) override;
    void serve() override;
    void flush() override;
    void keep_keys(bool keep) override;
    void take_keys(std::string* keys) override;
    bool keys_waiting() const override { return !keys_.empty(); }
    void take_notes(std::vector<std::string>* notes) override;
    int poll_fd() const override { return epoll_; }
    void close(int timeout_ms) override;

  private:
    struct Client {
        int fd = -1;
        std::string backlog;  ///< bytes not yet written, from head on
        size_t head = 0;
        bool watch_in = true;      ///< the epoll entry asks for input
        bool watch_out = false;    ///< the epoll entry asks for writability
        bool input_ended = false;  ///< the client shut its sending side: it only watches
        size_t pending() const { return backlog.size() - head; }
    };

    explicit UnixShareServer(std::string path) : path_(std::move(path)) {}
    void accept_clients();
    /// Reads what c typed; false when c has gone. A client whose input ends goes on watching.
    bool read_client(Client& c);
    /// Writes what c's backlog holds as far as c takes it; false when c has gone.
    bool write_client(Client& c);
    /// Makes c's epoll entry ask for what c needs now: input unless the kept keys are full,
    /// writability while its backlog is not empty.
    void watch(Client& c);
    void drop(size_t i);
    /// Watches the listening socket for newcomers, or stops watching it.
    void watch_listener(bool on);
    size_t find(int fd) const;

    std::string path_;
    std::string
        placed_;  ///< the path made absolute, so a change of directory cannot mislead the end
    int listen_ = -1;
    int epoll_ = -1;
    dev_t dev_ = 0;  ///< the socket file placed at path, removed at close only if still there
    ino_t ino_ = 0;
    std::vector<Client> clients_;
    bool listening_ = true;  ///< the listener's epoll entry asks for input
    bool keep_keys_ = false;
    std::string keys_;
    std::vector<std::string> notes_;
};

/// The opener machines are given: UnixShareServer::open.
std::unique_ptr<platform::ShareServer> open_unix_share(const std::string& path, std::string* error);

}  // namespace wexla::posix
