// The decoded engine's forms: a body decoded from the data space into one record per
// instruction, and the cache of bodies by their first address.
//
// A body is decoded when a run first reaches its address, from there up to the exit byte
// (or a wait, an opcode past the table, the end of the dictionary arena, a length bound).
// Each instruction keeps its address, its operand, the handler it runs in the decoded form
// (fast, possibly fused with the ones after it) and its own handler (base, which the engine
// takes when a trace or another slow checkpoint is pending). A call of a short code word of
// plain register and stack instructions is decoded in line: its instructions follow the
// call's record and before a return record (the "ret" line of a trace); in the decoded form
// both do nothing, and fused handlers reach over them. The bytes a body was decoded from, those of
// the words decoded in line with it included, are marked in the data space; a write into any of
// them makes the engine drop the body, and the next run decodes the bytes as they are then.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vm/machine.h"

namespace wexla::vm {

struct DecodedBody;

struct DecodedInsn {
    const void* fast = nullptr;  ///< label of the handler in the decoded form (computed goto)
    const void* base = nullptr;  ///< label of the instruction's own handler
    uint16_t fast_id = 0;        ///< the same two as handler numbers (switch dispatch)
    uint16_t base_id = 0;
    Addr addr = 0;      ///< address of the opcode byte
    Cell arg = 0;       ///< the operand
    Addr target = 0;    ///< call: the callee (a see-through record holds another arg)
    int32_t next = -1;  ///< address after the instruction; -1 when not known
    const DecodedInsn* jump = nullptr;  ///< the operand's instruction in this body, if any
    DecodedInsn* second = nullptr;      ///< the record of the second part of a fused handler
    DecodedBody* callee = nullptr;      ///< call: the callee's body, looked at for life first
    uint16_t lim = 0;  ///< a stack position p from 1 to 100: 100 - p, the highest depth - p
    /// call, and the records of a word decoded in line: index of the record after the call
    /// (past the word's records)
    uint16_t after = 0;
    /// Where the fast handler goes on when it falls through (past the second part).
    DecodedInsn* cont = nullptr;
    bool traced = true;    ///< the slow path writes a trace line for it
    bool inlined = false;  ///< a record of a word decoded in line (or its return record)
};

struct DecodedBody {
    Addr start = 0;
    bool alive = true;
    std::vector<DecodedInsn> insns;
    std::vector<std::pair<Addr, uint16_t>> own;   ///< address → index of its own instructions
    std::vector<std::pair<Addr, size_t>> ranges;  ///< bytes decoded: first address, count
};

struct DecodedCache {
    std::unordered_map<Addr, DecodedBody*> by_start;  ///< the live bodies
    std::array<DecodedBody*, 64> recent{};  ///< by the low bits of the start: a quicker look
    std::vector<std::unique_ptr<DecodedBody>> bodies;  ///< live and dropped ones
    size_t dropped = 0;     ///< dropped bodies still held (a run may be inside one)
    size_t live_insns = 0;  ///< records of the live bodies
    int active = 0;         ///< decoded runs in progress
};

}  // namespace wexla::vm
