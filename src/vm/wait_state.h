// State of the wait construct at run time: the pattern tries held by wait records.
#pragma once

#include <map>
#include <memory>

#include "dict/data_space.h"
#include "vm/pattern_trie.h"

namespace wexla::vm {

/// The tries of the constructs now active, by the address of their wait cell. The wait
/// cell itself only says "held" (non-zero) or not; the trie belongs to this map, so a trie
/// that an activation left behind (a body that ended by exit, bye or a failure) is found
/// and released when the same construct is entered again.
struct WaitState {
    std::map<Addr, std::unique_ptr<PatternTrie>> tries;
    uint16_t next_handle = 0;  ///< the non-zero value written into the next wait cell
};

}  // namespace wexla::vm
