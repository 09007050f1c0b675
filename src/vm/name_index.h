// What the dictionary's lookup keeps between calls: each name's newest entry.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "vm/data_space.h"

namespace wexla::vm {

/// Built by a walk of the chain from last; exact while last and the data space's count of
/// watched writes are what they were (the links and names it read are watched). Entries that
/// were put on top of the indexed chain are added without a new walk.
struct NameIndex {
    std::unordered_map<std::string, Addr> newest;  ///< name -> the entry a walk meets first
    Addr last = 0;        ///< the chain's head when it was last brought up to date
    uint32_t writes = 0;  ///< DataSpace::watched_writes then
    int length = 0;       ///< entries in the chain
    bool built = false;   ///< a build was tried at last and writes
    bool usable = false;  ///< the chain ends within the walk's bound and lies in the arena
};

}  // namespace wexla::vm
