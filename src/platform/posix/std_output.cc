// Standard output and standard error over the C streams.
#include "platform/posix/std_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace wexla::posix {

void open_closed_standard_fds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        // open gives the lowest free number, which is fd itself: those below are open.
        int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (got >= 0 && got != fd) {
            dup2(got, fd);
            close(got);
        }
    }
}

StdOutput::StdOutput(std::FILE* f) : f_(f), terminal_(isatty(fileno(f)) == 1) {
    bool unbuffered = f == stderr || terminal_;
    // Redirected, the text goes out in large writes; the program flushes whenever it would
    // block, so a pipe still shows it as it comes.
    std::setvbuf(f, nullptr, unbuffered ? _IONBF : _IOFBF, unbuffered ? 0 : kBufferSize);
}

void StdOutput::write_bytes(const void* data, size_t n) {
    // One thread writes: the stream's lock would cost more than a short piece's copy.
    if (n) fwrite_unlocked(data, 1, n, f_);
}

}  // namespace wexla::posix
