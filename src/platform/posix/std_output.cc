// Standard output and standard error over the C streams.
#include "platform/posix/std_output.h"

#include <unistd.h>

namespace wexla::posix {

StdOutput::StdOutput(std::FILE* f) : f_(f) {
    bool unbuffered = f == stderr || isatty(fileno(f));
    // Redirected, the text goes out in large writes; the program flushes whenever it would
    // block, so a pipe still shows it as it comes.
    std::setvbuf(f, nullptr, unbuffered ? _IONBF : _IOFBF, unbuffered ? 0 : kBufferSize);
}

void StdOutput::write_bytes(const void* data, size_t n) {
    // One thread writes: the stream's lock would cost more than a short piece's copy.
    if (n) fwrite_unlocked(data, 1, n, f_);
}

}  // namespace wexla::posix
