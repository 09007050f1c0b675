// The capture log's file operations.
#include "comm/capture_log.h"

#include <cerrno>

namespace wexla::comm {

int CaptureLog::open(const std::string& name) {
    close();
    file_ = std::fopen(name.c_str(), "ab");
    if (!file_) return -1;
    // Unbuffered: a failed write (a full disk) is seen at the piece that failed, and
    // nothing is left in memory when the process ends by exit.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    return 0;
}

int CaptureLog::write(const void* data, size_t n) {
    if (!file_) return -1;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        size_t done = std::fwrite(p, 1, n, file_);
        p += done;
        n -= done;
        if (n == 0) break;
        if (errno != EINTR) return -1;  // a signal may cut a write short; go on with the rest
        std::clearerr(file_);
    }
    return 0;
}

void CaptureLog::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

}  // namespace wexla::comm
