// The colon compiler: a definition's text into VM code, and the closing bracket.
#pragma once

#include "vm/machine.h"

namespace wexla::compiler {

/// Reads a name and the definition's tokens up to ";" from the current input and writes them as
/// the body of a new code word. The return stack is the control stack while it runs. Returns 0;
/// or -1 after the message, with the compile mode 0, the new entry (if made) removed again and
/// no stack fault left pending.
int compile_definition(Machine& m);

/// The closing bracket: compile mode 2 becomes 1 and the result is 0; in any other mode
/// "unexpected ']'\n" is written and the result is -1.
int setmode1(Machine& m);

}  // namespace wexla::compiler
