// What the dictionary's lookup keeps between calls: each name's newest entry.
#pragma once

#include <cstdint>
#include <vector>

#include "vm/data_space.h"

namespace wexla::vm {

/// Built by a walk of the chain from last; exact while last and the data space's count of
/// watched writes are what they were (the links and names it read are watched). Entries that
/// were put on top of the indexed chain are added without a new walk.
struct NameIndex {
    /// An entry and the hash of its name; entry 0 is an empty slot (no entry lies at 0).
    struct Slot {
        uint32_t hash = 0;
        Addr entry = 0;
    };
    /// Open addressing, probed forward from the hash: each name's newest entry (the one a walk
    /// meets first). A power of two in size, at most half used; the names are compared where
    /// they lie in the data space.
    std::vector<Slot> slots;
    size_t used = 0;      ///< slots holding an entry
    Addr last = 0;        ///< the chain's head when it was last brought up to date
    uint32_t writes = 0;  ///< DataSpace::watched_writes then
    int length = 0;       ///< entries in the chain
    bool built = false;   ///< a build was tried at last and writes
    bool usable = false;  ///< the chain ends within the walk's bound and lies in the arena
};

}  // namespace wexla::vm
