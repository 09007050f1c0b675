// A keyboard for tests: a scripted queue of keys and lines, optionally arriving over time.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "platform/console.h"
#include "platform/fake/fake_clock.h"

namespace wexla::fake {

class FakeConsole : public Console {
  public:
    /// Keys typed now.
    void type(const std::string& keys) { type_after(0, keys); }
    /// Keys that arrive ms milliseconds (on the clock given to use_clock) after the keys typed
    /// before them; poll_key does not see them earlier and read_key moves the clock to them.
    void type_after(int64_t ms, const std::string& keys) {
        int64_t at = (keys_.empty() ? now() : keys_.back().at) + ms;
        for (unsigned char c : keys) keys_.push_back({c, at});
    }
    void use_clock(FakeClock* clock) { clock_ = clock; }

    int read_key() override { return take(); }
    int poll_key() override {
        if (keys_.empty() || keys_.front().at > now()) return -1;
        return take();
    }
    size_t read_line_cooked(char* buf, size_t max) override {
        size_t n = 0;
        for (;;) {
            int k = take();
            if (k < 0 || k == '\r' || k == '\n') break;
            if (n < max) buf[n++] = static_cast<char>(k);
        }
        return n;
    }
    bool ended() const override { return keys_.empty(); }
    bool is_terminal() const override { return terminal; }
    bool terminal = false;  ///< what is_terminal says

  private:
    struct Key {
        int code;
        int64_t at;
    };
    // The next key, moving the clock to it when it comes later.
    int take() {
        if (keys_.empty()) return -1;
        Key k = keys_.front();
        if (clock_ && k.at > now()) clock_->advance_ms(k.at - now());
        keys_.pop_front();
        return k.code;
    }
    int64_t now() const { return clock_ ? clock_->monotonic_ms() : 0; }
    std::deque<Key> keys_;
    FakeClock* clock_ = nullptr;
};

}  // namespace wexla::fake
