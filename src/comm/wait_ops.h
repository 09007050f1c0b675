// The run-time side of the wait construct, for the instructions and their tests.
#pragma once

#include "vm/machine.h"

namespace wexla::comm {

/// Builds the trie of the wait record whose wait cell is at p from its patterns as they are
/// now; a trie left behind by an earlier activation of the same construct is released
/// first. Returns 0, or -1 after "switch: nocore" or "switch: internal error".
int switch_build(Machine& m, Addr p);

/// Waits for a case, the time-out or a key of the record at p; returns where to go on, or 0
/// after "wait: port closed" when the far end has gone for good and nothing else can end the
/// wait. With a hangup target (not 0), the far end's going (Driver::far_end_lost) leads
/// there once per activation of the construct, after the cases, the time-out and the key.
Addr wait_match(Machine& m, Addr p, Addr hangup_target = 0);

}  // namespace wexla::comm
