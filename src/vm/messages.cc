// Formatting for the message routines.
#include "vm/messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace wexla {
namespace {

std::string vformat(const char* fmt, va_list ap) {
    char small[512];
    va_list copy;
    // The first vsnprintf uses up the list it is given, so it gets a copy and ap stays fresh for
    // the second pass.
    va_copy(copy, ap);
    int n = vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    // A formatting error gives an empty text, so err_printf then writes just its prefix.
    if (n < 0) return {};
    // n leaves out the NUL: 511 characters still fit in small, 512 take the second pass.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(big.data(), big.size(), fmt, ap);
    big.resize(n);
    return big;
}

}  // namespace

void err_printf(Machine& m, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = m.progname + ": " + vformat(fmt, ap);
    va_end(ap);
    if (m.out) m.out->flush();  // keep the order of output and messages on a shared screen
    // m.err must be set here, while m.out may be null.
    m.err->write(text);
    m.err->flush();
}

void con_printf(Machine& m, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    if (m.out) m.out->flush();
    m.err->write(text);
    m.err->flush();
}

void out_printf(Machine& m, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string text = vformat(fmt, ap);
    va_end(ap);
    // Needs m.out set; a later err_printf or con_printf flushes it first, so this text stays ahead
    // of their message.
    m.out->write(text);
}

}  // namespace wexla
