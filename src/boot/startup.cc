// Start-up (placeholder until the interpreter lands).
#include "boot/startup.h"

#include <cstdio>

namespace wexla::boot {

int main_entry(int, char**) {
    std::fputs("usage: wexla [-dhV] [-D <dict-name>] [-eE] [<word>...]\n", stdout);
    return 1;
}

}  // namespace wexla::boot
