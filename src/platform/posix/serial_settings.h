// The mapping between the line codes of the port variables and a device's termios.
#pragma once

#include <termios.h>

#include <cstdint>

#include "platform/driver.h"

namespace wexla::posix {

/// Puts t in raw mode for a serial line: no input or output processing, no echo, no signal
/// keys, the receiver on, modem status lines ignored for opening, reads ending after one byte.
void make_raw_line(termios& t);

/// Applies the line codes of s (data bits 5 to 8; stop-bit code 1 one, 2 and 3 two; parity 0
/// none, 1 odd, 2 even, 3 mark, 4 space; flow 0 none, 1 XON/XOFF, 2 RTS/CTS). A code outside
/// these leaves its field as it is. The rate and the modem lines are not touched.
void apply_line_codes(termios& t, const LineSettings& s);

/// Reads the line codes back from t (two stop bits read as code 3); the rest of s is
/// untouched.
void read_line_codes(const termios& t, LineSettings& s);

/// The speed constant of a standard rate; false when the rate has none.
bool standard_speed(uint32_t rate, speed_t* code);

/// The rate in bit/s of a speed constant; 0 for an unknown one.
uint32_t speed_rate(speed_t code);

}  // namespace wexla::posix
