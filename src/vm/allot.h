// Moving the end of the dictionary (here), the one step of the dictionary the instructions take.
#pragma once

#include "vm/machine.h"

namespace wexla::vm {

/// Moves here by count bytes (negative gives space back). Returns 0, or -1 after
/// "dictionary overflow" when the move would leave the arena or wrap.
int dict_allot(Machine& m, int count);

}  // namespace wexla::vm
