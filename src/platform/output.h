// A byte sink for standard output and standard error, so tests can capture what is written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wexla {

/// Where the program's text goes. write() never fails as far as callers know.
class Output {
  public:
    virtual ~Output() = default;
    virtual void write(const void* data, size_t n) = 0;
    virtual void flush() {}
    void write(std::string_view s) { write(s.data(), s.size()); }
    void put(char c) { write(&c, 1); }
};

/// Collects everything in a string (tests).
class StringOutput : public Output {
  public:
    void write(const void* data, size_t n) override {
        text.append(static_cast<const char*>(data), n);
    }
    using Output::write;
    std::string take() {
        std::string t;
        t.swap(text);
        return t;
    }
    std::string text;
};

}  // namespace wexla
