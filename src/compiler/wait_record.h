// mk_waittbl, which fills the table of the wait record that follows a wait instruction.
#pragma once

#include <cstdint>

#include "vm/machine.h"
#include "vm/wait_layout.h"

namespace wexla::vm {

/// Pops the records of one wait construct down to and including its switch marker, fills
/// table (at least kMaxWaitTableSize bytes) with the wait table, and writes d (where wait is
/// about to go) into every piece's jump slot. The two switch operand slots stay on the return
/// stack. A jump slot whose cell does not lie in [body, d) is refused like a stray value, so
/// out-of-balance records never patch anything outside the code being compiled.
/// A hangup record sets *hangup to its target (the first in the source wins, as for timeout
/// and kbhit); *hangup is 0 when there is none. Without hangup (nullptr) a hangup record is
/// refused like a stray value.
/// A regex case's record sets bit k of *regex_bits, k being its case number; without
/// regex_bits (nullptr) such a record is refused like a stray value.
/// Returns 0, or -1 after "wait: too many cases\n" or "mk_waittbl: internal error\n".
int mk_waittbl(Machine& m, uint8_t* table, Addr d, Addr body = 0, Addr* hangup = nullptr,
               uint32_t* regex_bits = nullptr);

}  // namespace wexla::vm
