// Standard output and standard error over the C streams.
#include "platform/posix/std_output.h"

#include <unistd.h>

namespace wexla::posix {

StdOutput::StdOutput(std::FILE* f) : f_(f) {
    bool unbuffered = f == stderr || isatty(fileno(f));
    std::setvbuf(f, nullptr, unbuffered ? _IONBF : _IOFBF, unbuffered ? 0 : BUFSIZ);
}

void StdOutput::write_bytes(const void* data, size_t n) {
    if (n) std::fwrite(data, 1, n, f_);
}

}  // namespace wexla::posix
