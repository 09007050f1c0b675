// The capture log: a file opened for appending that receives the received text unchanged.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace wexla::comm {

/// An output file written without buffering or line-end translation, so that each piece is
/// in the file (or known to have failed) as soon as write returns.
class CaptureLog {
  public:
    CaptureLog() = default;
    ~CaptureLog() { close(); }
    CaptureLog(const CaptureLog&) = delete;
    CaptureLog& operator=(const CaptureLog&) = delete;

    /// Opens name for appending, creating it when missing. Returns 0, or -1 when it cannot
    /// be opened (the log stays closed).
    int open(const std::string& name);
    bool is_open() const { return file_ != nullptr; }
    /// Writes n bytes. Returns 0, or -1 when not all of them could be written.
    int write(const void* data, size_t n);
    /// Closes the file if it is open.
    void close();

  private:
    std::FILE* file_ = nullptr;
};

}  // namespace wexla::comm
