// Standard output and standard error as Output sinks over the C streams.
#pragma once

#include <cstdio>

#include "platform/output.h"

namespace wexla::posix {

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that no port,
/// file or pipe opened later takes a standard number: a closed standard input then reads as
/// an empty one. Call it first, before anything is opened.
void open_closed_standard_fds();

/// Writes to a C stream. Standard output is unbuffered on a terminal and fully buffered
/// otherwise; standard error is unbuffered. The stream is flushed when the object ends.
class StdOutput : public Output {
  public:
    /// Sets the buffering of f; call before anything is written to it.
    explicit StdOutput(std::FILE* f);
    ~StdOutput() override { flush(); }
    StdOutput(const StdOutput&) = delete;
    StdOutput& operator=(const StdOutput&) = delete;

    void flush() override { std::fflush(f_); }
    bool is_terminal() const override { return terminal_; }

  protected:
    void write_bytes(const void* data, size_t n) override;

  private:
    static constexpr size_t kBufferSize = 64 * 1024;
    std::FILE* f_;
    bool terminal_;
};

}  // namespace wexla::posix
