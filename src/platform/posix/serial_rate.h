// Any bit rate on a serial device, through the kernel's termios2 interface.
#pragma once

#include <cstdint>

namespace wexla::posix {

/// Sets both directions of the device to rate bit/s (the kernel's BOTHER speed). Returns 0,
/// or -1 with errno when the device refuses.
int set_any_rate(int fd, uint32_t rate);

/// Reads the output rate in bit/s into *rate. Returns 0, or -1 with errno.
int get_any_rate(int fd, uint32_t* rate);

}  // namespace wexla::posix
