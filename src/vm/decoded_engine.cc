// The decoded engine: the same run as the plain engine (engine.cc), over bodies decoded once.
//
// What a run does is the plain engine's, step for step:
// - after every instruction the checkpoint: the fault, then the interrupt record, then the
//   trace line of the next instruction; fused handlers look at the fault between their parts
//   and leave for the checkpoint with the record of the part after, so a fault is reported
//   after the instruction that caused it and nothing after it runs;
// - while a fault, tracemode or the interrupt record is pending, every instruction runs
//   alone through its own handler (base), so that a trace shows each instruction, the ones
//   of a word decoded in line and its "ret" line included;
// - a call counts one level of nesting, with the same bound and "Stack overflow!"; a level
//   runs decoded only below the bound, so that a call decoded in line, which would find the
//   level's own nesting, has nothing to test;
// - a write into bytes that were decoded (a store, or anything an out-of-line instruction
//   does) is looked for after the instruction; the bodies read from them are dropped, and
//   when the running body is one of them the run goes on from the address the plain engine
//   would fetch next, decoding it again.
// Outside the dictionary arena nothing is decoded: a run that gets there goes on in the
// plain engine for the rest of its level.
//
// What makes it fast:
// - registers A and B and the two depths live in the engine (fast::Live) and reach the data
//   space only where something can read them there: a memory read that meets their cells,
//   a store, an out-of-line handler, a nested run, the checkpoint, the trace, the end;
// - pairs of simple instructions run as one handler;
// - a fused run, a straight stretch of such handlers up to a loop or branch, tests the depths
//   all of it needs once at its head (the stack effects of the opcode table's rows); after
//   the head its handlers touch the stacks without tests, and a loop back to the head that
//   leaves the depths as they were skips the head's test too. The run's handlers are laid
//   out in a row of slots, so that going on is a step to the next slot, not a load of the
//   next record's address; the slot and the record that runs share one variable, as they
//   never live at once, which keeps the loop's values in machine registers;
// - the look after every instruction is one test of one flag, Machine::attention, which
//   every cause sets (the interrupt's signal handler beside the record, a fault, tracemode,
//   the fuzzer's time-out) and which the engine sets again from the causes whenever it
//   loads its registers (after every instruction run out of line, and every checkpoint).
#include <algorithm>
#include <string_view>

#include "vm/decoded.h"
#include "vm/engine.h"
#include "vm/layout.h"
#include "vm/messages.h"
#include "vm/opcodes.h"
#include "vm/ops_core.h"
#include "vm/stack.h"

namespace wexla::vm {

namespace {

// Forced in line where the compiler optimises; without optimisation each copy in line would
// keep its own locals in the run's frame, which nested runs stack up.
#if defined(__OPTIMIZE__)
#define WX_INLINE [[gnu::always_inline]] inline
#else
#define WX_INLINE inline
#endif

using Insn = DecodedInsn;
using Body = DecodedBody;
using Cache = DecodedCache;
using Regs = fast::Live;

// ---- the handlers

/// The operand of the second part of a fused pair, as its slot keeps it.
struct Part {
    Cell arg;
};

// The simple instructions (the kind column: simple and fusable rows) fall through, store
// nowhere but in the system's own cells (stacks, registers), and may fault. Each has a handler
// alone and may be fused. WX_SIMPLE(ident) for each comes of including the table with
// WX_OP_SIMPLE as its row.
#define WX_WHEN_other(F, i)
#define WX_WHEN_simple(F, i) F(i)
#define WX_WHEN_fusable(F, i) F(i)
#define WX_WHEN_closing(F, i)
#define WX_OP_SIMPLE(code, name, ident, operand, width, kind, effect, handler) \
    WX_WHEN_##kind(WX_SIMPLE, ident)

// The fusable rows: WX_FUSABLE(ident) for each, through WX_OP_FUSABLE. Each also has a handler
// without depth tests, which runs inside a fused run whose head tested the depths once.
#define WX_FUSE_other(F, i)
#define WX_FUSE_simple(F, i)
#define WX_FUSE_fusable(F, i) F(i)
#define WX_FUSE_closing(F, i)
#define WX_OP_FUSABLE(code, name, ident, operand, width, kind, effect, handler) \
    WX_FUSE_##kind(WX_FUSABLE, ident)

// The handlers of their own: WX_FIXED(enumerator, label) for each.
// clang-format off
#define WX_FIXED_HANDLERS(WX_FIXED)                                                         \
    WX_FIXED(kBad, h_bad) WX_FIXED(kResolve, h_resolve) WX_FIXED(kPlain, h_plain)           \
    WX_FIXED(kOutOfLine, h_out_of_line) WX_FIXED(kExit, h_exit) WX_FIXED(kReturn, h_return) \
    WX_FIXED(kCall, h_call) WX_FIXED(kJump, h_jump) WX_FIXED(kBranchFar, h_branch_far)      \
    WX_FIXED(kLoopFar, h_loop_far) WX_FIXED(kPloop, h_ploop) WX_FIXED(kLeave, h_leave)      \
    WX_FIXED(kOne_loop, h_one_loop) WX_FIXED(kOne_branch, h_one_branch)                     \
    WX_FIXED(kOne_enter, h_one_enter) WX_FIXED(kCheck, h_check)                             \
    WX_FIXED(kRun_loop, h_run_loop) WX_FIXED(kRun_branch, h_run_branch)                     \
    WX_FIXED(kSlotExit, h_slot_exit)

// Fused pairs: the first of a pair, then what may follow it (loop and branch there only with
// their target in the same body).
#define WX_FIRSTS(M, P)                                                                   \
    M(P, getra) M(P, geta) M(P, getb) M(P, puta) M(P, push) M(P, lda) M(P, ldb) M(P, pusha) \
    M(P, popa) M(P, popb) M(P, swap) M(P, add) M(P, sub) M(P, equal) M(P, lt) M(P, getm)
#define WX_SECONDS_ON(P, a)                                                                  \
    P(a, getra) P(a, geta) P(a, getb) P(a, puta) P(a, pusha) P(a, pushb) P(a, popa) P(a, popb) \
    P(a, swap) P(a, add) P(a, sub) P(a, equal) P(a, lt) P(a, getm) P(a, push)
#define WX_SECONDS_CLOSING(P, a) P(a, loop) P(a, branch)
// clang-format on
#define WX_ROW(P, a) WX_SECONDS_ON(P, a) WX_SECONDS_CLOSING(P, a)
#define WX_PAIRS(P) WX_FIRSTS(WX_ROW, P)
#define WX_PAIRS_ON(P) WX_FIRSTS(WX_SECONDS_ON, P)            // going on after the second
#define WX_PAIRS_CLOSING(P) WX_FIRSTS(WX_SECONDS_CLOSING, P)  // closing a run

enum Handler : uint16_t {
#define WX_FIXED(k, h) k,
    WX_FIXED_HANDLERS(WX_FIXED)
#undef WX_FIXED
#define WX_SIMPLE(n) kOne_##n, kBase_##n,
#define WX_OP WX_OP_SIMPLE
#include "vm/opcodes.def"
#undef WX_OP
#undef WX_SIMPLE
#define WX_P(a, b) kPair_##a##_##b, kRunPair_##a##_##b,
        WX_PAIRS(WX_P)
#undef WX_P
#define WX_FUSABLE(n) kRun_##n,
#define WX_OP WX_OP_FUSABLE
#include "vm/opcodes.def"
#undef WX_OP
#undef WX_FUSABLE
            kHandlerCount
};

// The simple instructions' bodies over the decoded operand (they return no record to go on
// at, so that the fused handlers take them and loop and branch alike).
#define WX_DEF(name, body)                                       \
    template <class P>                                           \
    WX_INLINE Insn* f_##name(Machine& m, Regs& r, const P& in) { \
        (void)in;                                                \
        (void)m;                                                 \
        body;                                                    \
        return nullptr;                                          \
    }
#define WX_CORE2(name, handler)                               \
    template <class P>                                        \
    WX_INLINE Insn* f_##name(Machine& m, Regs& r, const P&) { \
        Addr unused = 0;                                      \
        fast::handler(m, unused, r);                          \
        return nullptr;                                       \
    }
#define WX_CORE(name) WX_CORE2(name, op_##name)
// A stack position of a decoded record is from 1 to 100 (else the record runs its own
// handler, which makes the whole test), so that one comparison tests it.
template <const StackShape& S, class P>
WX_INLINE Cell peek_at(Machine& m, int d, const P& in) {
    unsigned k = static_cast<unsigned>(d - in.arg);
    if (k > in.lim) [[unlikely]]
        return StackOps<S>::peek(m.ds, d, m.attention, in.arg);  // the fault, as the plain test
    return m.ds.system_cell(static_cast<Addr>(S.cells + 2 * k));
}
template <const StackShape& S, class P>
WX_INLINE void poke_at(Machine& m, int d, const P& in, Cell v) {
    unsigned k = static_cast<unsigned>(d - in.arg);
    if (k > in.lim) [[unlikely]] {
        StackOps<S>::poke(m.ds, d, m.attention, in.arg, v);
        return;
    }
    m.ds.set_system_cell(static_cast<Addr>(S.cells + 2 * k), v);
}
WX_DEF(geta, r.set_a(m, peek_at<kDataShape>(m, r.dd, in)))
WX_DEF(getb, r.set_b(m, peek_at<kDataShape>(m, r.dd, in)))
WX_DEF(puta, poke_at<kDataShape>(m, r.dd, in, r.a))
WX_DEF(putb, poke_at<kDataShape>(m, r.dd, in, r.b))
WX_DEF(getra, r.set_a(m, peek_at<kReturnShape>(m, r.rd, in)))
WX_DEF(getrb, r.set_b(m, peek_at<kReturnShape>(m, r.rd, in)))
WX_DEF(putra, poke_at<kReturnShape>(m, r.rd, in, r.a))
WX_DEF(putrb, poke_at<kReturnShape>(m, r.rd, in, r.b))
WX_DEF(push, r.push(m, in.arg))
WX_DEF(lda, r.set_a(m, in.arg))
WX_DEF(ldb, r.set_b(m, in.arg))
WX_DEF(do_, {
    r.rpush(m, in.arg);
    r.rpush(m, r.pop(m));  // index
    r.rpush(m, r.pop(m));  // limit
})
WX_CORE(pusha)
WX_CORE(pushb)
WX_CORE(popa)
WX_CORE(popb)
WX_CORE(pushra)
WX_CORE(pushrb)
WX_CORE(popra)
WX_CORE(poprb)
WX_CORE(clearstack)
WX_CORE(depth)
WX_CORE(pick)
WX_CORE(roll)
WX_CORE(sink)
WX_CORE(swap)
WX_CORE(getm)
WX_CORE(getmc)
WX_CORE(add)
WX_CORE(sub)
WX_CORE(mul)
WX_CORE(div)
WX_CORE(mod)
WX_CORE(minus)
WX_CORE2(and_, op_and)
WX_CORE2(or_, op_or)
WX_CORE2(not_, op_not)
WX_CORE(equal)
WX_CORE(lt)
WX_CORE(gt)
WX_CORE(here)
WX_CORE(last)
#undef WX_CORE
#undef WX_CORE2
#undef WX_DEF

// The handlers the records run alone (base): the same, but a stack position gets the whole
// test, as its record may hold any position.
#define WX_SAME(n) \
    WX_INLINE void b_##n(Machine& m, Regs& r, const Insn& in) { f_##n(m, r, in); }
#define WX_FULL(n, body) \
    WX_INLINE void b_##n(Machine& m, Regs& r, const Insn& in) { body; }
WX_FULL(geta, r.set_a(m, r.peek(m, in.arg)))
WX_FULL(getb, r.set_b(m, r.peek(m, in.arg)))
WX_FULL(puta, r.poke(m, in.arg, r.a))
WX_FULL(putb, r.poke(m, in.arg, r.b))
WX_FULL(getra, r.set_a(m, r.rpeek(m, in.arg)))
WX_FULL(getrb, r.set_b(m, r.rpeek(m, in.arg)))
WX_FULL(putra, r.rpoke(m, in.arg, r.a))
WX_FULL(putrb, r.rpoke(m, in.arg, r.b))
// clang-format off
WX_SAME(push)
WX_SAME(lda)
WX_SAME(ldb)
WX_SAME(do_)
WX_SAME(pusha)
WX_SAME(pushb)
WX_SAME(popa)
WX_SAME(popb)
WX_SAME(pushra)
WX_SAME(pushrb)
WX_SAME(popra)
WX_SAME(poprb)
WX_SAME(clearstack)
WX_SAME(depth)
WX_SAME(pick)
WX_SAME(roll)
WX_SAME(sink)
WX_SAME(swap)
WX_SAME(getm)
WX_SAME(getmc)
WX_SAME(add)
WX_SAME(sub)
WX_SAME(mul)
WX_SAME(div)
WX_SAME(mod)
WX_SAME(minus)
WX_SAME(and_)
WX_SAME(or_)
WX_SAME(not_)
WX_SAME(equal)
WX_SAME(lt)
WX_SAME(gt)
WX_SAME(here)
WX_SAME(last)
// clang-format on
#undef WX_SAME
#undef WX_FULL

/// loop and branch with their target in the body.
template <class P>
WX_INLINE Insn* f_loop(Machine& m, Regs& r, const P& in) {
    Cell index, limit;
    if (static_cast<unsigned>(r.rd - 2) <= static_cast<unsigned>(layout::kStackCells - 2)) {
        Addr at = static_cast<Addr>(layout::kReturnStack + 2 * (r.rd - 2));
        index = static_cast<Cell>(m.ds.system_cell(at) + 1);
        m.ds.set_system_cell(at, index);
        limit = m.ds.system_cell(static_cast<Addr>(at + 2));
    } else {
        index = static_cast<Cell>(r.rpeek(m, 2) + 1);
        r.rpoke(m, 2, index);
        limit = r.rpeek(m, 1);
    }
    if (index < limit) return const_cast<Insn*>(in.jump);
    r.rpop(m);
    r.rpop(m);
    r.rpop(m);
    return in.cont;
}
template <class P>
WX_INLINE Insn* f_branch(Machine& m, Regs& r, const P& in) {
    return r.pop(m) == 0 ? const_cast<Insn*>(in.jump) : in.cont;
}

// The handlers inside a fused run whose head found the depths the whole run needs (u_):
// no depth is tested, so that a stack access is one load or store at an offset of the depth.
// The head's test keeps every position inside the stack, which the compiler is told.
WX_INLINE Addr data_slot(int k) {
    if (k < 0 || k >= layout::kStackCells) __builtin_unreachable();
    return static_cast<Addr>(layout::kDataStack + 2 * k);
}
WX_INLINE Addr return_slot(int k) {
    if (k < 0 || k >= layout::kStackCells) __builtin_unreachable();
    return static_cast<Addr>(layout::kReturnStack + 2 * k);
}
#define WX_BARE(name, body)                                      \
    template <class P>                                           \
    WX_INLINE Insn* u_##name(Machine& m, Regs& r, const P& in) { \
        (void)in;                                                \
        body;                                                    \
        return nullptr;                                          \
    }
#define WX_SAME(n)                                            \
    template <class P>                                        \
    WX_INLINE Insn* u_##n(Machine& m, Regs& r, const P& in) { \
        return f_##n(m, r, in);                               \
    }
WX_BARE(geta, r.a = m.ds.system_cell(data_slot(r.dd - in.arg)))
WX_BARE(getb, r.b = m.ds.system_cell(data_slot(r.dd - in.arg)))
WX_BARE(puta, m.ds.set_system_cell(data_slot(r.dd - in.arg), r.a))
WX_BARE(putb, m.ds.set_system_cell(data_slot(r.dd - in.arg), r.b))
WX_BARE(getra, r.a = m.ds.system_cell(return_slot(r.rd - in.arg)))
WX_BARE(getrb, r.b = m.ds.system_cell(return_slot(r.rd - in.arg)))
WX_BARE(putra, m.ds.set_system_cell(return_slot(r.rd - in.arg), r.a))
WX_BARE(putrb, m.ds.set_system_cell(return_slot(r.rd - in.arg), r.b))
WX_BARE(push, m.ds.set_system_cell(data_slot(r.dd++), in.arg))
WX_BARE(pusha, m.ds.set_system_cell(data_slot(r.dd++), r.a))
WX_BARE(pushb, m.ds.set_system_cell(data_slot(r.dd++), r.b))
WX_BARE(popa, r.a = m.ds.system_cell(data_slot(--r.dd)))
WX_BARE(popb, r.b = m.ds.system_cell(data_slot(--r.dd)))
WX_BARE(pushra, m.ds.set_system_cell(return_slot(r.rd++), r.a))
WX_BARE(pushrb, m.ds.set_system_cell(return_slot(r.rd++), r.b))
WX_BARE(popra, r.a = m.ds.system_cell(return_slot(--r.rd)))
WX_BARE(poprb, r.b = m.ds.system_cell(return_slot(--r.rd)))
WX_BARE(do_, {
    m.ds.set_system_cell(return_slot(r.rd), in.arg);
    m.ds.set_system_cell(return_slot(r.rd + 1), m.ds.system_cell(data_slot(r.dd - 1)));  // index
    m.ds.set_system_cell(return_slot(r.rd + 2), m.ds.system_cell(data_slot(r.dd - 2)));  // limit
    r.dd -= 2;
    r.rd += 3;
})
// clang-format off
WX_SAME(lda) WX_SAME(ldb) WX_SAME(depth) WX_SAME(swap) WX_SAME(getm) WX_SAME(getmc) WX_SAME(add)
WX_SAME(sub) WX_SAME(mul) WX_SAME(div) WX_SAME(mod) WX_SAME(minus) WX_SAME(and_) WX_SAME(or_)
WX_SAME(not_) WX_SAME(equal) WX_SAME(lt) WX_SAME(gt) WX_SAME(here) WX_SAME(last)
// clang-format on
#undef WX_SAME
#undef WX_BARE
    /// loop and branch closing a fused run: whether the jump is taken (a loop that ends drops
    /// its frame).
    WX_INLINE bool t_loop(Machine& m, Regs& r) {
    Addr at = return_slot(r.rd - 2);
    Cell index = static_cast<Cell>(m.ds.system_cell(at) + 1);
    m.ds.set_system_cell(at, index);
    if (index < m.ds.system_cell(return_slot(r.rd - 1))) return true;
    r.rd -= 3;
    return false;
}
WX_INLINE bool t_branch(Machine& m, Regs& r) { return m.ds.system_cell(data_slot(--r.dd)) == 0; }

// ---- decoding

constexpr size_t kMaxBodyInsns = 4096;     // a longer run of bytes is decoded in pieces
constexpr int kMaxInlineInsns = 8;         // a word decoded in line has at most this many
constexpr int kMaxRedecodes = 16;          // bodies dropped at one address before it runs plain
constexpr size_t kMaxDropped = 4096;       // dropped bodies held before nothing more is decoded
constexpr size_t kMaxLiveInsns = 1 << 20;  // decoded instructions held before a fresh start
constexpr size_t kMaxRunHandlers = 64;     // a longer run goes on with the tests of each
constexpr size_t kMaxSlotsPerInsn = 2;     // bound on the runs' slots, by records of the body

bool decodable(Addr a) { return a >= layout::kArenaStart && a < layout::kArenaEnd; }

/// The simple instructions' handlers by opcode (0: not simple).
struct SimpleIds {
    uint16_t one[256] = {};
    uint16_t base[256] = {};
    constexpr SimpleIds() {
#define WX_SIMPLE(n)                         \
    one[static_cast<int>(Op::n)] = kOne_##n; \
    base[static_cast<int>(Op::n)] = kBase_##n;
#define WX_OP WX_OP_SIMPLE
#include "vm/opcodes.def"
#undef WX_OP
#undef WX_SIMPLE
    }
};
constexpr SimpleIds kSimple;
static_assert(kOne_loop < kOne_branch && kOne_branch < kOne_enter,
              "the handlers that fuse come after kOne_loop");

/// The fused handler of the pair (first, second), given by their handlers alone; 0 if none.
uint16_t pair_of(uint16_t first, uint16_t second) {
    switch (static_cast<uint32_t>(first) << 16 | second) {
#define WX_P(a, b)                                         \
    case static_cast<uint32_t>(kOne_##a) << 16 | kOne_##b: \
        return kPair_##a##_##b;
        WX_PAIRS(WX_P)
#undef WX_P
        default:
            return 0;
    }
}

/// What a fast handler does in a fused run: its handler without depth tests (0: it is not
/// taken into runs), the one or two instructions it runs, and whether it ends the run.
struct RunIds {
    uint16_t bare[kHandlerCount] = {};
    Op first[kHandlerCount] = {};
    Op second[kHandlerCount] = {};
    bool pair[kHandlerCount] = {};
    bool closes[kHandlerCount] = {};
    constexpr RunIds() {
#define WX_FUSABLE(n)          \
    bare[kOne_##n] = kRun_##n; \
    first[kOne_##n] = Op::n;
#define WX_OP WX_OP_FUSABLE
#include "vm/opcodes.def"
#undef WX_OP
#undef WX_FUSABLE
        bare[kOne_loop] = kRun_loop;
        first[kOne_loop] = Op::loop;
        closes[kOne_loop] = true;
        bare[kOne_branch] = kRun_branch;
        first[kOne_branch] = Op::branch;
        closes[kOne_branch] = true;
#define WX_P(a, b)                              \
    bare[kPair_##a##_##b] = kRunPair_##a##_##b; \
    first[kPair_##a##_##b] = Op::a;             \
    second[kPair_##a##_##b] = Op::b;            \
    pair[kPair_##a##_##b] = true;               \
    closes[kPair_##a##_##b] = Op::b == Op::loop || Op::b == Op::branch;
        WX_PAIRS(WX_P)
#undef WX_P
    }
};
constexpr RunIds kRuns;

/// The depths a fused run needs, found by following its instructions' stack effects from
/// depths d (data) and e (return) at its head: d at least data_low and at most data_high.
struct RunNeeds {
    int data_low = 0, data_high = layout::kStackCells;
    int return_low = 0, return_high = layout::kStackCells;
    int data_at = 0, return_at = 0;  // the depths so far, less d and e

    void add(Op op, Cell arg) {
        const StackEffect& e = kOpcodes[opcode_row(static_cast<int>(op))].effect;
        int data_needs = e.data_needs < 0 ? arg : e.data_needs;
        int return_needs = e.return_needs < 0 ? arg : e.return_needs;
        data_low = std::max(data_low, data_needs - data_at);
        return_low = std::max(return_low, return_needs - return_at);
        data_at += e.data_change;
        return_at += e.return_change;
        data_high = std::min(data_high, layout::kStackCells - data_at);
        return_high = std::min(return_high, layout::kStackCells - return_at);
    }
    bool possible() const { return data_low <= data_high && return_low <= return_high; }
};

/// The number of instructions of the word at a when it can be decoded in line (a short
/// run of simple instructions and its exit byte, all inside the arena), else 0.
int inline_length(const Machine& m, Addr a) {
    int n = 0;
    for (uint32_t at = a; n <= kMaxInlineInsns; ++n) {
        if (!decodable(static_cast<Addr>(at)) || at >= layout::kArenaEnd) return 0;
        uint8_t op = m.ds.byte(static_cast<Addr>(at));
        if (op == static_cast<uint8_t>(Op::exit)) return n > 0 ? n : 0;
        // An address operand points into the word's own bytes (do's exit), which the copy in
        // line would not keep.
        const OpcodeInfo* info = opcode_info(op);
        if (!info || !kSimple.one[op] || info->operand == Operand::Addr) return 0;
        at += 1 + info->width;
        if (at > layout::kArenaEnd) return 0;
    }
    return 0;
}

/// Appends the record of the instruction at a (opcode op) alone; returns its length.
int append_insn(const Machine& m, Body& b, Addr a, uint8_t op) {
    Insn in;
    in.addr = a;
    Operand kind = opcode_info(op)->operand;
    int len = 1 + opcode_info(op)->width;
    if (len > 1) in.arg = m.ds.cell(static_cast<Addr>(a + 1));
    in.next = a + len;
    switch (static_cast<Op>(op)) {
        case Op::exit:
            in.base_id = kExit;
            in.traced = false;  // it traces as "ret" when it runs
            break;
        case Op::call:
            in.base_id = kCall;
            in.target = static_cast<Addr>(in.arg);
            break;
        case Op::jump:
            in.base_id = kJump;
            break;
        case Op::branch:
            in.base_id = kBranchFar;
            break;
        case Op::loop:
            in.base_id = kLoopFar;
            break;
        case Op::ploop:
            in.base_id = kPloop;
            break;
        case Op::leave:
            in.base_id = kLeave;
            break;
        case Op::wait:
        case Op::wait_hangup:
            in.base_id = kOutOfLine;
            in.next = -1;  // it always continues at a target of its own
            break;
        default:
            in.base_id = kSimple.base[op] ? kSimple.base[op] : uint16_t{kOutOfLine};
            break;
    }
    in.fast_id = kSimple.one[op] ? kSimple.one[op] : in.base_id;
    if (kind == Operand::Pos && in.fast_id != in.base_id) {
        if (in.arg >= 1 && in.arg <= layout::kStackCells)
            in.lim = static_cast<uint16_t>(layout::kStackCells - in.arg);
        else
            in.fast_id = in.base_id;  // always a fault: the plain handler makes it
    }
    b.insns.push_back(in);
    return len;
}

/// Decodes the body at start (inside the arena); nullptr when not even its first instruction
/// lies inside.
Body* decode(Machine& m, Cache& c, Addr start) {
    auto owned = std::make_unique<Body>();
    Body& b = *owned;
    b.start = start;
    uint32_t at = start;
    bool ends = false;  // the last record never falls through
    while (!ends) {
        if (at >= layout::kArenaEnd || b.insns.size() >= kMaxBodyInsns) break;
        uint8_t op = m.ds.byte(static_cast<Addr>(at));
        b.own.emplace_back(static_cast<Addr>(at), static_cast<uint16_t>(b.insns.size()));
        const OpcodeInfo* info = opcode_info(op);
        if (!info) {
            Insn in;
            in.addr = static_cast<Addr>(at);
            in.base_id = in.fast_id = kBad;
            in.arg = static_cast<int8_t>(op);
            b.insns.push_back(in);
            at += 1;
            ends = true;
            break;
        }
        int len = 1 + info->width;  // a wait's record is read where it lies when the wait runs
        bool waits = waits_for_record(info->operand);
        if (at + len > layout::kArenaEnd) {
            b.own.pop_back();
            break;
        }
        append_insn(m, b, static_cast<Addr>(at), op);
        at += len;
        if (op == static_cast<uint8_t>(Op::exit) || waits) {
            ends = true;
        } else if (op == static_cast<uint8_t>(Op::call)) {
            size_t call = b.insns.size() - 1;
            Addr target = static_cast<Addr>(b.insns[call].arg);
            int n = inline_length(m, target);
            if (n > 0) {
                b.insns[call].fast_id = kOne_enter;
                Addr w = target;
                for (int i = 0; i < n; ++i) {
                    uint8_t wop = m.ds.byte(w);
                    w = static_cast<Addr>(w + append_insn(m, b, w, wop));
                }
                Insn ret;
                ret.addr = w;  // the callee's exit byte
                ret.base_id = ret.fast_id = kReturn;
                ret.traced = false;
                b.insns.push_back(ret);
                uint16_t after = static_cast<uint16_t>(b.insns.size());
                for (size_t i = call + 1; i < b.insns.size(); ++i) {
                    b.insns[i].inlined = true;
                    b.insns[i].after = after;
                }
                b.ranges.emplace_back(target, static_cast<size_t>(w - target + 1));
            }
            b.insns[call].after = static_cast<uint16_t>(b.insns.size());
        }
    }
    if (b.own.empty()) return nullptr;  // the first instruction reaches past the arena
    if (!ends) {                        // the bytes go on: the run finds them at this address
        Insn more;
        more.addr = static_cast<Addr>(at);
        more.base_id = more.fast_id = kResolve;
        more.traced = false;
        b.insns.push_back(more);
    }
    b.ranges.emplace_back(start, static_cast<size_t>(at - start));

    // Targets in the body, then the fused handlers.
    auto find_own = [&b](Addr a) -> const Insn* {
        auto it = std::lower_bound(b.own.begin(), b.own.end(), std::make_pair(a, uint16_t{0}));
        return it != b.own.end() && it->first == a ? &b.insns[it->second] : nullptr;
    };
    for (Insn& in : b.insns) {
        if (in.base_id == kJump || in.base_id == kBranchFar || in.base_id == kLoopFar ||
            in.base_id == kPloop)
            in.jump = find_own(static_cast<Addr>(in.arg));
        if (in.jump && in.base_id == kLoopFar) in.base_id = in.fast_id = kOne_loop;
        if (in.jump && in.base_id == kBranchFar) in.base_id = in.fast_id = kOne_branch;
    }
    // A call decoded in line and the return record after its word do nothing in the
    // decoded form (the nesting bound is tested when a level starts, below): a fused
    // handler reaches over them, and they run the handler of the record after them.
    auto see_through = [&b](size_t k) {
        return b.insns[k].fast_id == kOne_enter || b.insns[k].base_id == kReturn;
    };
    auto real_after = [&](size_t k) {
        while (k < b.insns.size() && see_through(k)) ++k;
        return k;
    };
    auto fusable = [](uint16_t id) { return id >= kOne_loop && id < kHandlerCount; };
    size_t n = b.insns.size();
    for (size_t i = 0; i < n; ++i) {
        Insn& in = b.insns[i];
        in.cont = i + 1 < n ? &b.insns[i + 1] : nullptr;
        if (see_through(i) || !fusable(in.fast_id)) continue;
        size_t k = real_after(i + 1);
        if (k < n) {
            uint16_t p = pair_of(in.fast_id, b.insns[k].fast_id);
            if (p) {
                in.fast_id = p;
                in.second = &b.insns[k];
                in.cont = k + 1 < n ? &b.insns[k + 1] : nullptr;
            }
        }
    }
    // Which records are seen through, before they take the handlers of others.
    std::vector<bool> through(n);
    for (size_t i = 0; i < n; ++i) through[i] = see_through(i);
    for (size_t i = n; i-- > 0;) {
        Insn& in = b.insns[i];
        if (!through[i]) continue;
        // It runs the handler of the record after it, with that record's operands (its own
        // handler, for a trace, takes only what a see-through record keeps apart).
        const Insn& next = b.insns[i + 1];  // a call decoded in line is never the last record
        if (fusable(next.fast_id) && next.fast_id != kOne_enter) {
            in.fast_id = next.fast_id;
            in.arg = next.arg;
            in.lim = next.lim;
            in.jump = next.jump;
            in.second = next.second;
            in.cont = next.cont;
        }
    }

    // Fused runs: from a head, the records the fast handlers go on to while each is taken
    // into runs, up to one that ends a run (loop, branch) and short of a jump target (which
    // heads a run of its own). The head tests the depths the whole run needs, once; its
    // handlers are then laid out in a row of slots and run without depth tests. Reached any
    // other way (a jump, the checkpoint) a record runs its fast handler, with the tests.
    std::vector<bool> target(n, false), covered(n, false), absorbed(n, false);
    auto index_of = [&b](const Insn* p) { return static_cast<size_t>(p - b.insns.data()); };
    for (size_t i = 0; i < n; ++i) {
        const Insn& in = b.insns[i];
        if (in.jump) target[index_of(in.jump)] = true;
        if (in.second) absorbed[index_of(in.second)] = true;
        if (through[i] && fusable(in.fast_id) && in.fast_id != kOne_enter) {
            // It runs the first part of a record after it, whose own handler the fast path
            // never reaches but from a checkpoint.
            size_t k = i;
            while (k < n && through[k]) ++k;
            absorbed[k] = true;
            b.insns[i].resume = static_cast<uint8_t>(std::min<size_t>(k + 1 - i, 255));
        }
    }
    auto goes_on = [&](const Insn& in) -> const Insn* {
        if (!kRuns.bare[in.fast_id] || kRuns.closes[in.fast_id] || !in.cont) return nullptr;
        const Insn* next = in.cont;
        return target[index_of(next)] || !kRuns.bare[next->fast_id] ? nullptr : next;
    };
    for (const Insn& in : b.insns)
        if (const Insn* next = goes_on(in)) covered[index_of(next)] = true;
    struct Head {
        size_t at;    // the head's record
        size_t slot;  // its first slot
        RunNeeds needs;
    };
    std::vector<Head> heads;
    std::vector<Insn*> chain;
    std::vector<std::pair<size_t, size_t>> backs;  // a closing loop's slot, its head's slot
    for (size_t i = 0; i < n; ++i) {
        Insn& in = b.insns[i];
        // A record whose handler another one runs (the second part of a pair) is reached
        // as a run's head only by a jump.
        if (!kRuns.bare[in.fast_id] || covered[i] || (absorbed[i] && !target[i])) continue;
        RunNeeds needs;
        Insn* loop = nullptr;
        auto add = [&](Op op, Insn* rec) {
            if (op == Op::loop && needs.data_at == 0 && needs.return_at == 0) loop = rec;
            needs.add(op, rec->arg);
        };
        chain.clear();
        for (Insn* p = &in; p && chain.size() < kMaxRunHandlers;
             p = const_cast<Insn*>(goes_on(*p))) {
            chain.push_back(p);
            add(kRuns.first[p->fast_id], p);
            if (kRuns.pair[p->fast_id]) add(kRuns.second[p->fast_id], p->second);
        }
        if (chain.size() < 2 || !needs.possible() ||
            b.slots.size() + chain.size() + 1 > kMaxSlotsPerInsn * n)
            continue;
        if (!(loop && loop->jump == &in)) loop = nullptr;
        heads.push_back({i, b.slots.size(), needs});
        for (Insn* p : chain) {
            RunSlot sl;
            sl.id = kRuns.bare[p->fast_id];
            sl.rec = p;
            sl.arg = p->arg;
            if (p->second) sl.arg2 = p->second->arg;
            if (kRuns.closes[p->fast_id]) {
                const Insn* closing = kRuns.pair[p->fast_id] ? p->second : p;
                sl.jump = closing->jump;
                sl.exit = p->cont;
                if (closing == loop) backs.emplace_back(b.slots.size(), heads.back().slot);
            }
            b.slots.push_back(sl);
        }
        if (!kRuns.closes[chain.back()->fast_id]) {  // the run falls through: out of it
            RunSlot out;
            out.id = kSlotExit;
            out.rec = chain.back()->cont;
            b.slots.push_back(out);
        }
    }
    for (const Head& h : heads) {
        Insn& in = b.insns[h.at];
        in.slot = &b.slots[h.slot];
        in.fast_id = kCheck;
        in.data_low = static_cast<int16_t>(h.needs.data_low);
        in.data_span = static_cast<uint16_t>(h.needs.data_high - h.needs.data_low);
        in.return_low = static_cast<int16_t>(h.needs.return_low);
        in.return_span = static_cast<uint16_t>(h.needs.return_high - h.needs.return_low);
    }
    for (auto [at, head] : backs) b.slots[at].back = &b.slots[head];

    for (auto [a, n] : b.ranges) c.note.watch(a, n);
    c.by_start[start] = &b;
    c.live_insns += b.insns.size();
    c.bodies.push_back(std::move(owned));
    return &b;
}

/// Drops the bodies decoded from bytes written since the last look, and marks again the
/// bytes of those that remain.
void sync(Cache& c) {
    if (!c.note.code_written()) return;
    size_t lo = c.note.written_low(), hi = c.note.written_high();
    c.note.take_written();
    for (auto it = c.by_start.begin(); it != c.by_start.end();) {
        Body* b = it->second;
        bool hit = false;
        for (auto [a, n] : b->ranges) hit = hit || (a <= hi && a + n > lo);
        if (hit) {
            b->alive = false;
            ++c.dropped;
            c.live_insns -= b->insns.size();
            it = c.by_start.erase(it);
        } else {
            ++it;
        }
    }
    c.note.unwatch_all();
    for (auto& [start, b] : c.by_start)
        for (auto [a, n] : b->ranges) c.note.watch(a, n);
}

/// At the start of an outermost run: lets go of the dropped bodies, or of everything when
/// the cache has grown past its bound.
void tidy(Cache& c) {
    if (c.live_insns > kMaxLiveInsns) {
        c.recent.fill(nullptr);
        c.by_start.clear();
        c.bodies.clear();
        c.dropped = 0;
        c.live_insns = 0;
        c.note.unwatch_all();
        c.note.take_written();
        return;
    }
    if (c.dropped == 0) return;
    c.recent.fill(nullptr);  // it may name a dropped body
    for (auto& b : c.bodies)
        for (Insn& in : b->insns)
            if (in.callee && !in.callee->alive) in.callee = nullptr;
    std::erase_if(c.bodies, [](const std::unique_ptr<Body>& b) { return !b->alive; });
    c.dropped = 0;
}

/// Counts how often a body was decoded at one address; an address whose bytes keep being
/// rewritten runs in the plain engine.
bool may_decode(Cache& c, Addr a) {
    if (c.dropped >= kMaxDropped) return false;
    int decoded = 0;
    for (auto& b : c.bodies) decoded += b->start == a;  // only when decoding, which is rare
    return decoded < kMaxRedecodes;
}

/// The live body that starts at a, or nullptr.
Body* find_body(Cache& c, Addr a) {
    Body*& r = c.recent[a & 63];
    if (r && r->start == a && r->alive) return r;
    auto it = c.by_start.find(a);
    if (it == c.by_start.end()) return nullptr;
    r = it->second;
    return r;
}

/// The record to run for address a: in the running body, a body that starts there, a new
/// body, or the plain run (fallback, its address set) outside the arena.
Insn* locate(Machine& m, Cache& c, Body*& body, Addr a, Insn* fallback) {
    if (body && body->alive) {
        auto it =
            std::lower_bound(body->own.begin(), body->own.end(), std::make_pair(a, uint16_t{0}));
        if (it != body->own.end() && it->first == a) return &body->insns[it->second];
    }
    if (Body* b = find_body(c, a)) {
        body = b;
        return &body->insns[0];
    }
    if (!decodable(a) || !may_decode(c, a)) {
        fallback->addr = a;
        return fallback;
    }
    Body* b = decode(m, c, a);
    if (!b) {
        fallback->addr = a;
        return fallback;
    }
    body = b;
    return &body->insns[0];
}

/// The body of a callee, or nullptr when it runs plain.
Body* callee_body(Machine& m, Cache& c, Addr a) {
    if (Body* b = find_body(c, a)) return b;
    if (!decodable(a) || !may_decode(c, a)) return nullptr;
    return decode(m, c, a);
}

// The handlers by row of the opcode table.
using Handler2 = int (*)(Machine&, Addr&);
constexpr Handler2 kOutOfLineHandlers[] = {
#define WX_OP(code, name, ident, operand, width, kind, effect, handler) &handler,
#include "vm/opcodes.def"
#undef WX_OP
};

constexpr int kLoopCalls = 64;

constexpr bool is_control(std::string_view name) { return name == "loop" || name == "branch"; }

struct Frame {
    Insn* ret;
    Body* body;
};

/// Keeps the count of decoded runs in progress, and the nesting the inline calls counted.
struct RunScope {
    Machine& m;
    Cache& c;
    int nesting;
    RunScope(Machine& mm, Cache& cc) : m(mm), c(cc), nesting(mm.nesting) {
        if (c.active++ == 0) tidy(c);
    }
    ~RunScope() {
        --c.active;
        m.nesting = nesting;
    }
};

int engine_decoded(Machine& m, Cache& c, Addr ip);

int run(Machine& m, Cache& c, Addr start) {
    RunScope scope(m, c);
    sync(c);
    Frame frames[kLoopCalls];
    int calls = 0;
    Insn fallback;
    fallback.base_id = fallback.fast_id = kPlain;
    fallback.traced = false;
    Body* body = nullptr;
    Regs r;
    r.load(m);
    int rc = 0;
    Part second{};
    // The record that runs, or inside a fused run its slot: never both at once, so that
    // the two share one machine register.
    union {
        Insn* pc;
        const RunSlot* s;
    };

#if WEXLA_COMPUTED_GOTO
    static const void* const kLabels[kHandlerCount] = {
#define WX_FIXED(k, h) &&h,
        WX_FIXED_HANDLERS(WX_FIXED)
#undef WX_FIXED
#define WX_SIMPLE(n) &&h_one_##n, &&h_base_##n,
#define WX_OP WX_OP_SIMPLE
#include "vm/opcodes.def"
#undef WX_OP
#undef WX_SIMPLE
#define WX_P(a, b) &&h_pair_##a##_##b, &&h_runpair_##a##_##b,
            WX_PAIRS(WX_P)
#undef WX_P
#define WX_FUSABLE(n) &&h_run_##n,
#define WX_OP WX_OP_FUSABLE
#include "vm/opcodes.def"
#undef WX_OP
#undef WX_FUSABLE
    };
    fallback.fast = fallback.base = kLabels[kPlain];
#define WX_GO(field) goto * pc->field
#else
#define WX_GO(field)         \
    do {                     \
        id = pc->field##_id; \
        goto dispatch;       \
    } while (0)
    uint16_t id;
#endif

    // Labels of the records a body is given when it is decoded.
    auto labelled = [&](Insn* p) {
#if WEXLA_COMPUTED_GOTO
        if (p != &fallback && !p->fast) {
            for (Insn& in : body->insns) {
                in.fast = kLabels[in.fast_id];
                in.base = kLabels[in.base_id];
            }
            for (RunSlot& sl : body->slots) sl.label = kLabels[sl.id];
        }
#endif
        return p;
    };

    pc = labelled(locate(m, c, body, start, &fallback));

    // After an instruction: the checkpoint (the fault, tracemode, the interrupt record),
    // then the next record's fast handler.
#define WX_NEXT()                     \
    do {                              \
        if (m.attention) [[unlikely]] \
            goto slow;                \
        WX_GO(fast);                  \
    } while (0)
#define WX_POLL() WX_NEXT()
    // Continue at address a, after the checkpoint.
#define WX_GOTO(a)                                         \
    do {                                                   \
        pc = labelled(locate(m, c, body, (a), &fallback)); \
        WX_POLL();                                         \
    } while (0)
    // After anything that may have written decoded bytes: when the running body was dropped,
    // continue at the address after the instruction (a) in a body decoded again.
#define WX_SYNC_OR_GOTO(a)                \
    do {                                  \
        if (c.note.code_written()) {      \
            sync(c);                      \
            if (!body->alive) WX_GOTO(a); \
        }                                 \
    } while (0)

    goto enter;

slow:
    r.write_back(m);
    if (!checkpoint(m)) return kRcFail;
    r.load(m);
    if (c.note.code_written() && pc != &fallback) {
        sync(c);  // the interrupt handler wrote into decoded bytes
        if (!body->alive) {
            if (pc->inlined) goto resume_inlined;
            pc = labelled(locate(m, c, body, pc->addr, &fallback));
        }
    }
enter:
    if (m.attention && pc->traced && tracing(m)) {
        r.write_back(m);
        trace_instruction(m, pc->addr);
        r.load(m);
    }
    // While anything is pending, each record runs alone, with a checkpoint after it.
    if (m.attention) WX_GO(base);
    WX_GO(fast);

resume_inlined : {
    // The body was dropped in the middle of a word decoded in line with it: the rest of the
    // word runs as the nested run it is, then the caller goes on after its call.
    Insn* after = &body->insns[pc->after];
    Addr at = pc->addr;
    if (m.nesting + 1 >= kMaxNesting || calls == kLoopCalls) {
        r.write_back(m);
        rc = m.nesting + 1 >= kMaxNesting ? engine_plain(m, at) : engine_decoded(m, c, at);
        r.load(m);
        if (rc) return rc;
        WX_GOTO(after->addr);
    }
    frames[calls++] = {after, body};
    ++m.nesting;
    pc = labelled(locate(m, c, body, at, &fallback));
    goto enter;
}

#if !WEXLA_COMPUTED_GOTO
dispatch:
    switch (id) {
#define WX_FIXED(k, h) \
    case k:            \
        goto h;
        WX_FIXED_HANDLERS(WX_FIXED)
#undef WX_FIXED
#define WX_SIMPLE(n)    \
    case kOne_##n:      \
        goto h_one_##n; \
    case kBase_##n:     \
        goto h_base_##n;
#define WX_OP WX_OP_SIMPLE
#include "vm/opcodes.def"
#undef WX_OP
#undef WX_SIMPLE
#define WX_P(a, b)             \
    case kPair_##a##_##b:      \
        goto h_pair_##a##_##b; \
    case kRunPair_##a##_##b:   \
        goto h_runpair_##a##_##b;
        WX_PAIRS(WX_P)
#undef WX_P
#define WX_FUSABLE(n) \
    case kRun_##n:    \
        goto h_run_##n;
#define WX_OP WX_OP_FUSABLE
#include "vm/opcodes.def"
#undef WX_OP
#undef WX_FUSABLE
        default:
            return kRcFail;
    }
#endif

        // ---- the simple instructions, alone and fused

#define WX_SIMPLE(n)      \
    h_one_##n : {         \
        f_##n(m, r, *pc); \
        pc = pc->cont;    \
        WX_NEXT();        \
    }                     \
    h_base_##n : {        \
        b_##n(m, r, *pc); \
        ++pc;             \
        WX_NEXT();        \
    }
#define WX_OP WX_OP_SIMPLE
#include "vm/opcodes.def"
#undef WX_OP
#undef WX_SIMPLE

h_one_enter:  // a record the fused handlers see through, before one that does not fuse
    ++pc;
    WX_NEXT();
h_one_loop:
    pc = f_loop(m, r, *pc);
    WX_POLL();
h_one_branch:
    pc = f_branch(m, r, *pc);
    WX_POLL();

#define WX_P(a, b)                                  \
    h_pair_##a##_##b : {                            \
        f_##a(m, r, *pc);                           \
        if (m.attention) [[unlikely]] {             \
            pc += pc->resume; /* after the first */ \
            goto slow;                              \
        }                                           \
        if constexpr (is_control(#b)) {             \
            pc = f_##b(m, r, *pc->second);          \
            WX_POLL();                              \
        } else {                                    \
            f_##b(m, r, *pc->second);               \
            pc = pc->cont;                          \
            WX_NEXT();                              \
        }                                           \
    }
    WX_PAIRS(WX_P)
#undef WX_P

    // ---- fused runs: the head's test, then the handlers without depth tests

    // Inside a run nothing can fault; the interrupt record is still looked at after every
    // instruction, and the checkpoint goes on at the record after it with its tests. A
    // handler goes on at the next slot.
#if WEXLA_COMPUTED_GOTO
#define WX_SLOT_GO() goto * s->label
#else
#define WX_SLOT_GO()   \
    do {               \
        id = s->id;    \
        goto dispatch; \
    } while (0)
#endif
#define WX_SLOT_NEXT()                  \
    do {                                \
        ++s;                            \
        if (m.attention) [[unlikely]] { \
            pc = s->rec;                \
            goto slow;                  \
        }                               \
        WX_SLOT_GO();                   \
    } while (0)
    // Between the two parts of a fused handler: the checkpoint goes on at the record after
    // the first part's own.
#define WX_SLOT_MID()                   \
    do {                                \
        if (m.attention) [[unlikely]] { \
            pc = s->rec;                \
            pc += pc->resume;           \
            goto slow;                  \
        }                               \
    } while (0)
    // A loop back to the head of its own run, which leaves the depths as they were there,
    // goes on at the head's first handler without the head's test; out of the run, the
    // record's fast handler.
#define WX_SLOT_CLOSE(name)                           \
    do {                                              \
        if (t_##name(m, r)) {                         \
            if (s->back && !m.attention) [[likely]] { \
                s = s->back;                          \
                WX_SLOT_GO();                         \
            }                                         \
            pc = const_cast<Insn*>(s->jump);          \
            if (m.attention) [[unlikely]]             \
                goto slow;                            \
            WX_GO(fast);                              \
        }                                             \
        pc = s->exit;                                 \
        if (m.attention) [[unlikely]]                 \
            goto slow;                                \
        WX_GO(fast);                                  \
    } while (0)

h_check:
    if (static_cast<unsigned>(r.dd - pc->data_low) <= pc->data_span &&
        static_cast<unsigned>(r.rd - pc->return_low) <= pc->return_span) {
        s = pc->slot;
        WX_SLOT_GO();
    }
    WX_GO(base);  // a stack would fault on the way: each instruction with its own tests

h_slot_exit:  // the end of a run that falls through (the checkpoint was looked at)
    pc = s->rec;
    WX_GO(fast);

#define WX_FUSABLE(n)    \
    h_run_##n : {        \
        u_##n(m, r, *s); \
        WX_SLOT_NEXT();  \
    }
#define WX_OP WX_OP_FUSABLE
#include "vm/opcodes.def"
#undef WX_OP
#undef WX_FUSABLE
h_run_loop:
    WX_SLOT_CLOSE(loop);
h_run_branch:
    WX_SLOT_CLOSE(branch);

    // The second part's operand, in one variable of the run's own (a build without
    // optimisation keeps every handler's locals apart in the run's frame).
#define WX_P(a, b)            \
    h_runpair_##a##_##b : {   \
        u_##a(m, r, *s);      \
        WX_SLOT_MID();        \
        second.arg = s->arg2; \
        u_##b(m, r, second);  \
        WX_SLOT_NEXT();       \
    }
    WX_PAIRS_ON(WX_P)
#undef WX_P
#define WX_P(a, b)          \
    h_runpair_##a##_##b : { \
        u_##a(m, r, *s);    \
        WX_SLOT_MID();      \
        WX_SLOT_CLOSE(b);   \
    }
    WX_PAIRS_CLOSING(WX_P)
#undef WX_P
#undef WX_SLOT_CLOSE
#undef WX_SLOT_MID
#undef WX_SLOT_NEXT
#undef WX_SLOT_GO

    // ---- control flow

h_jump:
    if (pc->jump) {
        pc = const_cast<Insn*>(pc->jump);
        WX_POLL();
    }
    WX_GOTO(static_cast<Addr>(pc->arg));

h_branch_far:
    if (r.pop(m) == 0) WX_GOTO(static_cast<Addr>(pc->arg));
    ++pc;
    WX_POLL();

h_loop_far : {
    Cell index = static_cast<Cell>(r.rpeek(m, 2) + 1);
    r.rpoke(m, 2, index);
    if (index < r.rpeek(m, 1)) WX_GOTO(static_cast<Addr>(pc->arg));
    r.rpop(m);
    r.rpop(m);
    r.rpop(m);
    ++pc;
    WX_POLL();
}

h_ploop : {
    Cell index = r.rpeek(m, 2);
    Cell step = r.pop(m);
    index = static_cast<Cell>(index + step);
    r.rpoke(m, 2, index);
    if (index < r.rpeek(m, 1)) {
        if (pc->jump) {
            pc = const_cast<Insn*>(pc->jump);
            WX_POLL();
        }
        WX_GOTO(static_cast<Addr>(pc->arg));
    }
    r.rpop(m);
    r.rpop(m);
    r.rpop(m);
    ++pc;
    WX_POLL();
}

h_leave : {
    r.rpop(m);
    r.rpop(m);
    WX_GOTO(static_cast<Addr>(r.rpop(m)));
}

h_call : {
    Addr target = pc->target;
    if (m.nesting >= kMaxNesting) {  // what a nested run's guard finds
        r.write_back(m);
        return stack_overflow(m);
    }
    Body* callee = pc->callee;
    if (!callee || !callee->alive) callee = pc->callee = callee_body(m, c, target);
    Insn* after = &body->insns[pc->after];
    // A level at the nesting bound runs plain (see engine_decoded).
    bool plain = !callee || m.nesting + 1 >= kMaxNesting;
    if (plain || calls == kLoopCalls) {
        r.write_back(m);
        rc = plain ? engine_plain(m, target) : engine_decoded(m, c, target);
        r.load(m);
        if (rc) return rc;
        pc = after;
        WX_SYNC_OR_GOTO(after->addr);
        WX_POLL();
    }
    frames[calls++] = {after, body};
    ++m.nesting;
    body = callee;
    pc = labelled(&callee->insns[0]);
    goto enter;
}

h_exit:
    if (m.attention && tracing(m)) trace_return(m, r.dd, pc->addr);
level_end:
    if (calls == 0) {
        r.write_back(m);
        return kRcOk;
    }
    {
        Frame f = frames[--calls];
        --m.nesting;
        body = f.body;
        pc = f.ret;
        if (!body->alive) WX_GOTO(f.ret->addr);
    }
    WX_POLL();

h_return:  // the end of a word decoded in line
    if (m.attention && tracing(m)) trace_return(m, r.dd, pc->addr);
    ++pc;
    WX_POLL();

    // ---- everything else

h_out_of_line : {
    Addr ip = static_cast<Addr>(pc->addr + 1);
    r.write_back(m);
    rc = kOutOfLineHandlers[opcode_row(m.ds.byte(pc->addr))](m, ip);  // a row: decoded so
    r.load(m);
    if (rc) return rc;
    if (c.note.code_written()) sync(c);
    if (body->alive && static_cast<int32_t>(ip) == pc->next) {
        ++pc;
        WX_POLL();
    }
    WX_GOTO(ip);
}

h_resolve:  // where a body's bytes go on past what was decoded
    pc = labelled(locate(m, c, body, pc->addr, &fallback));
    goto enter;

h_plain:  // the rest of this level outside the arena
    r.write_back(m);
    rc = run_plain_level(m, pc->addr);
    r.load(m);
    if (rc) return rc;
    if (c.note.code_written()) sync(c);
    goto level_end;

h_bad:
    r.write_back(m);
    return internal_error(m, static_cast<uint8_t>(pc->arg));

#undef WX_SYNC_OR_GOTO
#undef WX_GOTO
#undef WX_NEXT
#undef WX_GO
}

int engine_decoded(Machine& m, Cache& c, Addr ip) {
    NestGuard guard(m);
    if (!guard.ok()) return kRcFail;
    // The calls decoded in line test no bound: a level of the decoded engine starts only
    // below it, where nothing in the level can change the nesting it runs at. A level at the
    // bound, whose every call fails, is the plain engine's.
    if (m.nesting >= kMaxNesting) return run_plain_level(m, ip);
    return run(m, c, ip);
}

}  // namespace

int DecodedEngine::run(Machine& m, Addr ip) { return engine_decoded(m, cache, ip); }

std::unique_ptr<Engine> make_decoded_engine(Machine& m) {
    return std::make_unique<DecodedEngine>(m);
}

}  // namespace wexla::vm
