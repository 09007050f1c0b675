// The line editor: every line a person types goes through read_line.
#pragma once

#include "vm/machine.h"

namespace wexla::console {

/// The edit functions that the keybind table names, by their number there.
enum class EditFn : int {
    kAccept = 0,        ///< accept the line
    kLeft = 1,          ///< cursor one character left
    kRight = 2,         ///< cursor one character right
    kDeleteAt = 3,      ///< delete the character at the cursor
    kDeleteBefore = 4,  ///< delete the character before the cursor
    kToStart = 5,       ///< cursor to the start of the line
    kToEnd = 6,         ///< cursor to the end of the line
    kDeleteToEnd = 7,   ///< delete from the cursor to the end of the line
    kDeleteLine = 8,    ///< delete the whole line
    kRecallOlder = 9,   ///< recall the previous (older) line
    kRecallNewer = 10,  ///< recall the next (newer) line
};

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
