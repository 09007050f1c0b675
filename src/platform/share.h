// A shared session: a listening socket whose clients see what the screen shows and may type.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace wexla::platform {

/// Clients served at once; one more is refused with one line.
constexpr int kShareMaxClients = 16;
/// Bytes a client may fall behind; past them it is disconnected, so that a client that does
/// not read never holds the session up.
constexpr size_t kShareMaxBacklog = 1024 * 1024;

/// The listening end and its clients. Nothing here ever waits: what a client cannot take now
/// waits in its backlog, and the waiting loops call serve() when poll_fd() is readable.
class ShareServer {
  public:
    virtual ~ShareServer() = default;
    /// The path clients connect to.
    virtual const std::string& path() const = 0;
    /// Clients connected now.
    virtual int clients() const = 0;
    /// Queues the bytes for every client. A client whose backlog passes kShareMaxBacklog is
    /// disconnected, and a note says so (take_notes).
    virtual void broadcast(const char* data, size_t n) = 0;
    /// Accepts new clients, writes backlogs as far as the clients take them, reads what they
    /// typed. Never waits. Called by the waiting loops alone: the typing it reads is taken
    /// when they return, so none may wait meanwhile without a wake-up.
    virtual void serve() = 0;
    /// Writes backlogs as far as the clients take them now, and nothing else. Never waits.
    virtual void flush() = 0;
    /// Whether what clients type is kept for take_keys (true) or thrown away as it comes.
    virtual void keep_keys(bool keep) = 0;
    /// Appends the bytes the clients typed, in the order they came, to *keys and forgets them.
    virtual void take_keys(std::string* keys) = 0;
    /// True while bytes the clients typed are kept for take_keys: a loop that takes them must
    /// not sleep on them (serve may have read them just before it would).
    virtual bool keys_waiting() const { return false; }
    /// Appends the lines to tell the user (a client disconnected) to *notes and forgets them.
    virtual void take_notes(std::vector<std::string>* notes) = 0;
    /// A descriptor that is readable while serve() has something to do.
    virtual int poll_fd() const = 0;
    /// Gives each client what waits for it, waiting at most timeout_ms while they take it,
    /// then disconnects them all, closes the socket and removes its file.
    virtual void close(int timeout_ms) = 0;
};

/// Starts listening at path. Returns the server, or nullptr with *error one line that names
/// the path and the reason.
using ShareOpener = std::unique_ptr<ShareServer> (*)(const std::string& path, std::string* error);

}  // namespace wexla::platform
