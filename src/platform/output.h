// A byte sink for standard output and standard error: the program writes its text here, and a
// test puts a double of its own in its place.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wexla {

/// Where the program's text goes. write() never fails as far as callers know.
class Output {
  public:
    virtual ~Output() = default;
    void write(const void* data, size_t n) {
        if (n == 0) return;
        last_ = static_cast<const char*>(data)[n - 1];
        stamp_ = ++writes_;
        write_bytes(data, n);
    }
    virtual void flush() {}
    /// True when what is written here shows on a terminal.
    virtual bool is_terminal() const { return false; }
    void write(std::string_view s) { write(s.data(), s.size()); }
    void put(char c) { write(&c, 1); }

    /// The last byte written here, '\n' before the first write.
    char last_byte() const { return last_; }
    /// When this sink was last written, on one count shared by all sinks: of two sinks that
    /// show on one screen, the one with the greater stamp wrote the screen's last byte.
    unsigned long long stamp() const { return stamp_; }

  protected:
    virtual void write_bytes(const void* data, size_t n) = 0;

  private:
    inline static unsigned long long writes_ = 0;  // one thread: no lock
    char last_ = '\n';
    unsigned long long stamp_ = 0;
};

}  // namespace wexla
