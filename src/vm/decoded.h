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
// the words decoded in line with it included, are marked in the engine's note, whose pages it
// hooks in the data space; a write into any of them makes the engine drop the body, and the
// next run decodes the bytes as they are then.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vm/engine.h"
#include "vm/machine.h"

namespace wexla::vm {

struct DecodedBody;

struct DecodedInsn;

/// A handler of a fused run, laid out in the body's array of them right after the handler
/// before it in the run, so that going on is a step to the next element (the records are
/// reached through pointers). Every handler of a run runs without depth tests: the head's
/// record tested the depths the whole run needs.
struct RunSlot {
    const void* label = nullptr;  ///< label of the handler (computed goto)
    DecodedInsn* rec = nullptr;   ///< its record, where a checkpoint goes on (exit: the next)
    /// Closing (loop, branch): the target's record, and the record after the run.
    const DecodedInsn* jump = nullptr;
    DecodedInsn* exit = nullptr;
    /// A loop back to the head of its own run that leaves the depths as the head found them:
    /// the head's slot, which goes on without the head's test.
    const RunSlot* back = nullptr;
    Cell arg = 0, arg2 = 0;  ///< the operands of the first and the second part
    uint16_t id = 0;         ///< the handler's number (switch dispatch)
};

struct DecodedInsn {
    const void* fast = nullptr;  ///< label of the handler in the decoded form (computed goto)
    const void* base = nullptr;  ///< label of the instruction's own handler
    uint16_t fast_id = 0;        ///< the same two as handler numbers (switch dispatch)
    uint16_t base_id = 0;
    /// The head of a fused run: the depths the whole run needs, each stack's depth d passing
    /// when d - low is at most span (as unsigned).
    int16_t data_low = 0, return_low = 0;
    uint16_t data_span = 0, return_span = 0;
    Addr addr = 0;      ///< address of the opcode byte
    Cell arg = 0;       ///< the operand
    Addr target = 0;    ///< call: the callee (a see-through record holds another arg)
    int32_t next = -1;  ///< address after the instruction; -1 when not known
    const DecodedInsn* jump = nullptr;  ///< the operand's instruction in this body, if any
    DecodedInsn* second = nullptr;      ///< the record of the second part of a fused handler
    DecodedBody* callee = nullptr;      ///< call: the callee's body, looked at for life first
    RunSlot* slot = nullptr;            ///< the head of a fused run: its first handler
    uint16_t lim = 0;  ///< a stack position p from 1 to 100: 100 - p, the highest depth - p
    /// call, and the records of a word decoded in line: index of the record after the call
    /// (past the word's records)
    uint16_t after = 0;
    /// Where the fast handler goes on when it falls through (past the second part).
    DecodedInsn* cont = nullptr;
    /// Records from this one to the one after its first part's own record: where a checkpoint
    /// between the two parts of a fused handler goes on (more than 1 for a see-through record,
    /// which runs the handler of the record after it).
    uint8_t resume = 1;
    bool traced = true;    ///< the slow path writes a trace line for it
    bool inlined = false;  ///< a record of a word decoded in line (or its return record)
};

struct DecodedBody {
    Addr start = 0;
    bool alive = true;
    std::vector<DecodedInsn> insns;
    std::vector<RunSlot> slots;                   ///< the fused runs' handlers, each run's in a row
    std::vector<std::pair<Addr, uint16_t>> own;   ///< address → index of its own instructions
    std::vector<std::pair<Addr, size_t>> ranges;  ///< bytes decoded: first address, count
};

/// The bytes the bodies were decoded from, and whether any of them was written since the
/// engine last looked: a write hook of the data space, for the pages that hold marked bytes.
class CodeNote final : public WriteHook {
  public:
    explicit CodeNote(DataSpace& ds) : ds_(ds) { ds_.set_write_hook(this); }
    ~CodeNote() { ds_.set_write_hook(nullptr); }
    CodeNote(const CodeNote&) = delete;
    CodeNote& operator=(const CodeNote&) = delete;

    /// Marks the n bytes from a (a + n at most DataSpace::kSize).
    void watch(Addr a, size_t n) {
        for (size_t i = a; i < a + n && i < DataSpace::kSize; ++i)
            bits_[i >> 3] = static_cast<uint8_t>(bits_[i >> 3] | (1u << (i & 7)));
        ds_.hook_pages(a, n);
    }
    /// Forgets every mark (the engine then marks what it still holds).
    void unwatch_all() {
        bits_.fill(0);
        ds_.unhook_pages();
    }
    bool watched(Addr a) const { return (bits_[a >> 3] >> (a & 7)) & 1; }
    /// True once a marked byte was written; the first and last such bytes say where.
    bool code_written() const { return written_; }
    Addr written_low() const { return lo_; }
    Addr written_high() const { return hi_; }
    /// Clears the written note (the marks stay).
    void take_written() { written_ = false; }

    void written(Addr a, size_t n) override {
        for (size_t i = 0; i < n; ++i) {
            Addr b = static_cast<Addr>(a + i);
            if (!watched(b)) continue;
            if (!written_) {
                written_ = true;
                lo_ = hi_ = b;
            } else {
                if (b < lo_) lo_ = b;
                if (b > hi_) hi_ = b;
            }
        }
    }

  private:
    DataSpace& ds_;
    std::array<uint8_t, DataSpace::kSize / 8> bits_{};  ///< one bit per decoded byte
    bool written_ = false;
    Addr lo_ = 0, hi_ = 0;
};

struct DecodedCache {
    explicit DecodedCache(DataSpace& ds) : note(ds) {}

    std::unordered_map<Addr, DecodedBody*> by_start;  ///< the live bodies
    std::array<DecodedBody*, 64> recent{};  ///< by the low bits of the start: a quicker look
    std::vector<std::unique_ptr<DecodedBody>> bodies;  ///< live and dropped ones
    size_t dropped = 0;     ///< dropped bodies still held (a run may be inside one)
    size_t live_insns = 0;  ///< records of the live bodies
    int active = 0;         ///< decoded runs in progress
    CodeNote note;          ///< the bytes the bodies were decoded from
};

/// The decoded engine with its bodies and its note of their bytes.
class DecodedEngine final : public Engine {
  public:
    explicit DecodedEngine(Machine& m) : cache(m.ds) {}
    EngineKind kind() const override { return EngineKind::decoded; }
    int run(Machine& m, Addr ip) override;

    DecodedCache cache;
};

}  // namespace wexla::vm
