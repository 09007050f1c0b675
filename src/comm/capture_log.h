// The capture log: a file opened for appending that receives the received text unchanged.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"

namespace wexla::comm {

/// An output file written without line-end translation. What is written gathers in memory
/// and goes to the file in large writes: when a chunk has gathered, at flush (done whenever
/// the program would block) and at close. A write that fails is reported by the call that
/// made it (write or flush), and what the file took before it stays there.
class CaptureLog {
  public:
    CaptureLog() = default;
    ~CaptureLog() { close(); }
    CaptureLog(const CaptureLog&) = delete;
    CaptureLog& operator=(const CaptureLog&) = delete;

    /// Opens name for appending through files, creating it when missing. Returns 0, or -1
    /// when it cannot be opened (the log stays closed).
    int open(platform::Files* files, const std::string& name);
    bool is_open() const { return file_ != nullptr; }
    /// Adds n bytes, writing the gathered ones out once a chunk is full. Returns 0, or -1
    /// when writing to the file failed (the bytes not written are dropped).
    int write(const void* data, size_t n);
    /// Writes out what has gathered. Returns 0, or -1 when that failed (the bytes are
    /// dropped).
    int flush();
    /// Bytes gathered and not yet written.
    size_t held() const { return held_.size(); }
    /// Writes out what has gathered and closes the file if it is open. Returns 0, or -1 when
    /// the last write failed.
    int close();

  private:
    std::FILE* file_ = nullptr;
    std::vector<char> held_;
};

}  // namespace wexla::comm
