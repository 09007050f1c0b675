// termios2 lives in the kernel's own headers, whose struct termios clashes with the C
// library's; this file includes only those and nothing that includes <termios.h>.
#include "platform/posix/serial_rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace wexla::posix {

int set_any_rate(int fd, uint32_t rate) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return -1;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    return ioctl(fd, TCSETS2, &t);
}

int get_any_rate(int fd, uint32_t* rate) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) != 0) return -1;
    *rate = t.c_ospeed;
    return 0;
}

}  // namespace wexla::posix
