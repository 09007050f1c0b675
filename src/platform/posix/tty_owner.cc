// Which terminals belong to a session: the kernel names each process's controlling terminal.
#include "platform/posix/tty_owner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace wexla::posix {

namespace {

// The tty_nr field of one /proc/PID/stat (the seventh; the command name in parentheses may
// hold spaces), or -1 when it cannot be read.
long tty_of(const char* pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%s/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return -1;
    buf[n] = '\0';
    const char* p = std::strrchr(buf, ')');
    if (!p) return -1;
    // After ")": state, ppid, pgrp, session, tty_nr.
    ++p;
    for (int field = 0; field < 4; ++field) {
        while (*p == ' ') ++p;
        while (*p && *p != ' ') ++p;
    }
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    return end == p ? -1 : v;
}

}  // namespace

bool is_controlling_terminal(dev_t dev) {
    // tty_nr encodes the device as the kernel's 32-bit form: minor bits 0-7 and 20-31, major
    // bits 8-19.
    unsigned ma = major(dev), mi = minor(dev);
    long want = static_cast<long>((mi & 0xFFu) | ((ma & 0xFFFu) << 8) | ((mi & ~0xFFu) << 12));
    DIR* d = opendir("/proc");
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        if (tty_of(e->d_name) == want) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

}  // namespace wexla::posix
