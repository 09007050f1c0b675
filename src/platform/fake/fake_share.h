// A shared session's socket for tests: keeps what it was given for the clients, hands out the
// keys and notes a test gives it.
#pragma once

#include <string>
#include <vector>

#include "platform/share.h"

namespace wexla::fake {

class FakeShare : public platform::ShareServer {
  public:
    explicit FakeShare(std::string path = "/run/test/s") : path_(std::move(path)) {}

    const std::string& path() const override { return path_; }
    int clients() const override { return watching; }
    void broadcast(const char* data, size_t n) override { shown.append(data, n); }
    void serve() override { ++serves; }
    void flush() override { ++flushes; }
    void keep_keys(bool keep) override {
        keeping = keep;
        if (!keep) typed.clear();  // as the socket does: keys that come meanwhile are lost
    }
    void take_keys(std::string* keys) override {
        keys->append(typed);
        typed.clear();
    }
    void take_notes(std::vector<std::string>* out) override {
        for (const std::string& n : notes) out->push_back(n);
        notes.clear();
    }
    int poll_fd() const override { return -1; }
    void close(int timeout_ms) override {
        closed_with = timeout_ms;
        if (closed_into) *closed_into = timeout_ms;
    }

    int watching = 0;
    std::string shown;               ///< everything broadcast
    std::string typed;               ///< what the clients typed, waiting to be taken
    std::vector<std::string> notes;  ///< lines to hand out at the next take_notes
    bool keeping = false;
    int serves = 0, flushes = 0;
    int closed_with = -1;        ///< the timeout close was given; -1 while open
    int* closed_into = nullptr;  ///< where close also puts it (the share is gone after it)

  private:
    std::string path_;
};

}  // namespace wexla::fake
