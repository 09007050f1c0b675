// A keyboard for tests: a scripted queue of keys and lines.
#pragma once

#include <cstring>
#include <deque>
#include <string>

#include "platform/console.h"

namespace wexla::fake {

class FakeConsole : public Console {
public:
    void type(const std::string& keys) {
        for (unsigned char c : keys) keys_.push_back(c);
    }
    int read_key() override {
        if (keys_.empty()) return -1;
        int k = keys_.front();
        keys_.pop_front();
        return k;
    }
    int poll_key() override { return read_key(); }
    size_t read_line_cooked(char* buf, size_t max) override {
        size_t n = 0;
        while (!keys_.empty()) {
            int k = keys_.front();
            keys_.pop_front();
            if (k == '\r' || k == '\n') break;
            if (n < max) buf[n++] = static_cast<char>(k);
        }
        return n;
    }
    bool ended() const override { return keys_.empty(); }

private:
    std::deque<int> keys_;
};

}  // namespace wexla::fake
