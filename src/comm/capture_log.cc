// The capture log's file operations.
#include "comm/capture_log.h"

#include <cerrno>

namespace wexla::comm {
namespace {

// Bytes gathered before they are written out.
constexpr size_t kChunk = 64 * 1024;

}  // namespace

int CaptureLog::open(platform::Files* files, const std::string& name) {
    close();
    // Owner-only: the log holds what was typed, passwords too.
    file_ = files ? files->append_private(name) : nullptr;
    if (!file_) return -1;
    // The stream itself keeps nothing: the gathering is done here, so that a failed write
    // (a full disk) is seen by the flush that made it.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    held_.reserve(kChunk);
    return 0;
}

int CaptureLog::write(const void* data, size_t n) {
    if (!file_) return -1;
    const char* p = static_cast<const char*>(data);
    held_.insert(held_.end(), p, p + n);
    return held_.size() >= kChunk ? flush() : 0;
}

int CaptureLog::flush() {
    if (!file_) {
        held_.clear();
        return 0;
    }
    const char* p = held_.data();
    size_t n = held_.size();
    int rc = 0;
    while (n > 0) {
        size_t done = std::fwrite(p, 1, n, file_);
        p += done;
        n -= done;
        if (n == 0) break;
        if (errno != EINTR) {  // a signal may cut a write short; go on with the rest
            rc = -1;
            break;
        }
        std::clearerr(file_);
    }
    held_.clear();
    return rc;
}

int CaptureLog::close() {
    if (!file_) return 0;
    int rc = flush();
    std::fclose(file_);
    file_ = nullptr;
    return rc;
}

}  // namespace wexla::comm
