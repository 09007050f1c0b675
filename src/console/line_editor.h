// The line editor: every line a person types goes through read_line.
#pragma once

#include "vm/machine.h"

namespace wexla::console {

/// Reads a line into the data-space buffer at buf (size bytes, NUL-terminated, no line end).
/// stops: a NUL-terminated list of stop keys, or nullptr. echo: 0 writes nothing but the bell.
/// mode: the value of editmode; the external editor (the terminal's line mode) is used only
/// when mode and echo are both non-zero. Returns 0 when a line was accepted, or the code of
/// the stop key typed on the empty line. At the end of the keyboard the line so far is
/// accepted.
int read_line(Machine& m, Addr buf, int size, const char* stops, int echo, int mode);

/// Writes a byte in its display form: control codes as ^ and the code plus 64.
void show_char(Machine& m, int c);

}  // namespace wexla::console
