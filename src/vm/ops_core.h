// Core instructions as inline functions over the engine's cache of the hot cells, so that the
// dispatch runs them without a call: control flow, registers and stacks, memory, arithmetic
// and logic, the dictionary's ends, and the words that end a run.
//
// The cache (Regs) holds registers A and B, the two stack depths and a note that a fault or
// tracemode is pending. It is written through: every change goes to the data space at once,
// so the data space is always right and any other code may read it. It is loaded again after
// anything that may write those cells behind its back: every out-of-line handler, and the
// instructions that store at a computed address (putm, putmc, wdict, wdictc).
//
// Everything here lives in namespace fast, which also sees every other handler through a
// using-directive: the engine dispatches to fast::<handler> for each row of the opcode
// table, which is the inline body here when there is one and the out-of-line handler
// otherwise (invoke tells them apart by their parameters).
#pragma once

#include "vm/allot.h"
#include "vm/ops.h"
#include "vm/stack.h"

namespace wexla::vm::fast {

using namespace wexla::vm;  // the handlers without an inline body here

#define WX_INLINE [[gnu::always_inline]] inline

/// The write-through cache of the cells every core instruction touches.
struct Regs {
    Cell a = 0, b = 0;
    int dd = 0, rd = 0;  ///< the data and return stack depths
    int slow = 0;        ///< non-zero: a fault or tracemode needs the engine's slow path
    /// The interrupt record, or a cell that is always 0 when none is wired.
    const volatile sig_atomic_t* interrupt = &kNoInterrupt;

    static inline const volatile sig_atomic_t kNoInterrupt = 0;

    WX_INLINE void load(const Machine& m) {
        a = m.ds.cell(layout::kRegA);
        b = m.ds.cell(layout::kRegB);
        dd = DataStackOps::depth(m.ds);
        rd = ReturnStackOps::depth(m.ds);
        slow = m.ds.cell(layout::kVmError) | m.ds.cell(layout::kVarTracemode);
        interrupt = m.interrupt ? m.interrupt : &kNoInterrupt;
    }
    WX_INLINE void set_a(Machine& m, int v) {
        a = static_cast<Cell>(v);
        m.ds.set_system_cell(layout::kRegA, a);
    }
    WX_INLINE void set_b(Machine& m, int v) {
        b = static_cast<Cell>(v);
        m.ds.set_system_cell(layout::kRegB, b);
    }
    WX_INLINE Cell push(Machine& m, Cell v) { return DataStackOps::push(m.ds, dd, slow, v); }
    WX_INLINE Cell pop(Machine& m) { return DataStackOps::pop(m.ds, dd, slow); }
    WX_INLINE Cell peek(Machine& m, int n) { return DataStackOps::peek(m.ds, dd, slow, n); }
    WX_INLINE Cell poke(Machine& m, int n, Cell v) {
        return DataStackOps::poke(m.ds, dd, slow, n, v);
    }
    WX_INLINE Cell rpush(Machine& m, Cell v) { return ReturnStackOps::push(m.ds, rd, slow, v); }
    WX_INLINE Cell rpop(Machine& m) { return ReturnStackOps::pop(m.ds, rd, slow); }
    WX_INLINE Cell rpeek(Machine& m, int n) { return ReturnStackOps::peek(m.ds, rd, slow, n); }
    WX_INLINE Cell rpoke(Machine& m, int n, Cell v) {
        return ReturnStackOps::poke(m.ds, rd, slow, n, v);
    }
    /// A fault roll or sink noted in a local.
    WX_INLINE void note_alarm(Machine&, int alarm) { slow |= alarm; }
    // Everything is in the data space already.
    WX_INLINE void write_back(Machine&) const {}
    WX_INLINE void before_read(Machine&, Addr, int) const {}
};

/// The cells of Regs kept in the engine alone: A, B and the two depths are written to the
/// data space only by write_back, which the engine calls before anything else can read them
/// (a memory read of those cells, a store, an out-of-line handler, the trace, the interrupt
/// handler, a nested run, the end of a run). The stacks' cells are written at once. A fault
/// is noted in the machine's attention (the one flag the engine looks at), not in slow.
struct Live : Regs {
    /// Loads the cells, then the attention from its causes that are still there: cleared
    /// first, so that a signal between the two is not lost.
    WX_INLINE void load(Machine& m) {
        Regs::load(m);
        m.attention = 0;
        if (slow | *interrupt) m.attention = 1;
    }
    WX_INLINE void write_back(Machine& m) const {
        m.ds.set_system_cell(layout::kRegA, a);
        m.ds.set_system_cell(layout::kRegB, b);
        m.ds.set_system_cell(layout::kDataDepth, dd);
        m.ds.set_system_cell(layout::kReturnDepth, rd);
    }
    /// Before a read of the n bytes from at: written back when they meet the cells kept here.
    WX_INLINE void before_read(Machine& m, Addr at, int n) const {
        auto meets = [at, n](Addr cell) { return static_cast<Addr>(cell - at + 1) <= n; };
        if (meets(layout::kRegA) || meets(layout::kRegB) || meets(layout::kDataDepth) ||
            meets(layout::kReturnDepth)) [[unlikely]]
            write_back(m);
    }
    WX_INLINE void note_alarm(Machine& m, int alarm) {
        if (alarm) m.attention = 1;
    }
    WX_INLINE void set_a(Machine&, int v) { a = static_cast<Cell>(v); }
    WX_INLINE void set_b(Machine&, int v) { b = static_cast<Cell>(v); }
    WX_INLINE Cell push(Machine& m, Cell v) {
        return DataStackOps::push<false>(m.ds, dd, m.attention, v);
    }
    WX_INLINE Cell pop(Machine& m) { return DataStackOps::pop<false>(m.ds, dd, m.attention); }
    WX_INLINE Cell peek(Machine& m, int n) { return DataStackOps::peek(m.ds, dd, m.attention, n); }
    WX_INLINE Cell poke(Machine& m, int n, Cell v) {
        return DataStackOps::poke(m.ds, dd, m.attention, n, v);
    }
    WX_INLINE Cell rpush(Machine& m, Cell v) {
        return ReturnStackOps::push<false>(m.ds, rd, m.attention, v);
    }
    WX_INLINE Cell rpop(Machine& m) { return ReturnStackOps::pop<false>(m.ds, rd, m.attention); }
    WX_INLINE Cell rpeek(Machine& m, int n) {
        return ReturnStackOps::peek(m.ds, rd, m.attention, n);
    }
    WX_INLINE Cell rpoke(Machine& m, int n, Cell v) {
        return ReturnStackOps::poke(m.ds, rd, m.attention, n, v);
    }
};

/// Runs an inline core handler.
WX_INLINE int invoke(int (*f)(Machine&, Addr&, Regs&), Machine& m, Addr& ip, Regs& r) {
    return f(m, ip, r);
}
/// Runs an out-of-line handler, which sees the data space only, and loads the cache again.
WX_INLINE int invoke(int (*f)(Machine&, Addr&), Machine& m, Addr& ip, Regs& r) {
    int rc = f(m, ip);
    r.load(m);
    return rc;
}

// ---- control flow

// call and exit are the engine loop's own code: it runs the nested run of call inline and
// ends a run at exit.

template <class R>
WX_INLINE int op_jump(Machine& m, Addr& ip, R&) {
    ip = fetch_addr(m, ip);
    return 0;
}

template <class R>
WX_INLINE int op_branch(Machine& m, Addr& ip, R& r) {
    Addr target = fetch_addr(m, ip);
    if (r.pop(m) == 0) ip = target;
    return 0;
}

template <class R>
WX_INLINE int op_do(Machine& m, Addr& ip, R& r) {
    Addr exit_addr = fetch_addr(m, ip);
    r.rpush(m, static_cast<Cell>(exit_addr));
    r.rpush(m, r.pop(m));  // index
    r.rpush(m, r.pop(m));  // limit
    return 0;
}

template <class R>
WX_INLINE void loop_step(Machine& m, Addr& ip, R& r, Addr target, Cell index) {
    r.rpoke(m, 2, index);
    if (index < r.rpeek(m, 1)) {
        ip = target;
    } else {
        r.rpop(m);
        r.rpop(m);
        r.rpop(m);
    }
}

template <class R>
WX_INLINE int op_loop(Machine& m, Addr& ip, R& r) {
    Addr target = fetch_addr(m, ip);
    loop_step(m, ip, r, target, static_cast<Cell>(r.rpeek(m, 2) + 1));
    return 0;
}

template <class R>
WX_INLINE int op_ploop(Machine& m, Addr& ip, R& r) {
    Addr target = fetch_addr(m, ip);
    Cell index = r.rpeek(m, 2);
    Cell step = r.pop(m);
    loop_step(m, ip, r, target, static_cast<Cell>(index + step));
    return 0;
}

template <class R>
WX_INLINE int op_leave(Machine& m, Addr& ip, R& r) {
    r.rpop(m);
    r.rpop(m);
    ip = static_cast<Addr>(r.rpop(m));
    return 0;
}

template <class R>
WX_INLINE int op_bye(Machine&, Addr&, R&) {
    return kRcBye;
}
template <class R>
WX_INLINE int op_term(Machine&, Addr&, R&) {
    return kRcTerm;
}
template <class R>
WX_INLINE int op_stop(Machine&, Addr&, R&) {
    return kRcStop;
}

// ---- registers and stacks

template <class R>
WX_INLINE int op_geta(Machine& m, Addr& ip, R& r) {
    r.set_a(m, r.peek(m, fetch_pos(m, ip)));
    return 0;
}
template <class R>
WX_INLINE int op_getb(Machine& m, Addr& ip, R& r) {
    r.set_b(m, r.peek(m, fetch_pos(m, ip)));
    return 0;
}
template <class R>
WX_INLINE int op_puta(Machine& m, Addr& ip, R& r) {
    r.poke(m, fetch_pos(m, ip), r.a);
    return 0;
}
template <class R>
WX_INLINE int op_putb(Machine& m, Addr& ip, R& r) {
    r.poke(m, fetch_pos(m, ip), r.b);
    return 0;
}
template <class R>
WX_INLINE int op_getra(Machine& m, Addr& ip, R& r) {
    r.set_a(m, r.rpeek(m, fetch_pos(m, ip)));
    return 0;
}
template <class R>
WX_INLINE int op_getrb(Machine& m, Addr& ip, R& r) {
    r.set_b(m, r.rpeek(m, fetch_pos(m, ip)));
    return 0;
}
template <class R>
WX_INLINE int op_putra(Machine& m, Addr& ip, R& r) {
    r.rpoke(m, fetch_pos(m, ip), r.a);
    return 0;
}
template <class R>
WX_INLINE int op_putrb(Machine& m, Addr& ip, R& r) {
    r.rpoke(m, fetch_pos(m, ip), r.b);
    return 0;
}
template <class R>
WX_INLINE int op_push(Machine& m, Addr& ip, R& r) {
    r.push(m, fetch_value(m, ip));
    return 0;
}
template <class R>
WX_INLINE int op_lda(Machine& m, Addr& ip, R& r) {
    r.set_a(m, fetch_value(m, ip));
    return 0;
}
template <class R>
WX_INLINE int op_ldb(Machine& m, Addr& ip, R& r) {
    r.set_b(m, fetch_value(m, ip));
    return 0;
}
template <class R>
WX_INLINE int op_pusha(Machine& m, Addr&, R& r) {
    r.push(m, r.a);
    return 0;
}
template <class R>
WX_INLINE int op_pushb(Machine& m, Addr&, R& r) {
    r.push(m, r.b);
    return 0;
}
template <class R>
WX_INLINE int op_popa(Machine& m, Addr&, R& r) {
    r.set_a(m, r.pop(m));
    return 0;
}
template <class R>
WX_INLINE int op_popb(Machine& m, Addr&, R& r) {
    r.set_b(m, r.pop(m));
    return 0;
}
template <class R>
WX_INLINE int op_pushra(Machine& m, Addr&, R& r) {
    r.rpush(m, r.a);
    return 0;
}
template <class R>
WX_INLINE int op_pushrb(Machine& m, Addr&, R& r) {
    r.rpush(m, r.b);
    return 0;
}
template <class R>
WX_INLINE int op_popra(Machine& m, Addr&, R& r) {
    r.set_a(m, r.rpop(m));
    return 0;
}
template <class R>
WX_INLINE int op_poprb(Machine& m, Addr&, R& r) {
    r.set_b(m, r.rpop(m));
    return 0;
}
template <class R>
WX_INLINE int op_clearstack(Machine& m, Addr&, R& r) {
    clear_stacks(m);
    r.dd = r.rd = 0;
    return 0;
}
template <class R>
WX_INLINE int op_depth(Machine& m, Addr&, R& r) {
    r.set_a(m, r.dd);
    return 0;
}
template <class R>
WX_INLINE int op_pick(Machine& m, Addr&, R& r) {
    int n = r.pop(m);
    r.push(m, r.peek(m, n));
    return 0;
}
// The cache's fields never have their address taken by code that is not inline, so that they
// stay in machine registers: roll and sink note a fault in a local first.
template <class R>
WX_INLINE int op_roll(Machine& m, Addr&, R& r) {
    int n = r.pop(m), alarm = 0;
    DataStackOps::roll(m.ds, r.dd, alarm, n);
    r.note_alarm(m, alarm);
    return 0;
}
template <class R>
WX_INLINE int op_sink(Machine& m, Addr&, R& r) {
    int n = r.pop(m), alarm = 0;
    DataStackOps::sink(m.ds, r.dd, alarm, n);
    r.note_alarm(m, alarm);
    return 0;
}
template <class R>
WX_INLINE int op_swap(Machine& m, Addr&, R& r) {
    Cell a = r.a;
    r.set_a(m, r.b);
    r.set_b(m, a);
    return 0;
}

// ---- memory; a store may hit a cached cell, so the cache is loaded again after it

template <class R>
WX_INLINE int op_getm(Machine& m, Addr&, R& r) {
    r.before_read(m, static_cast<Addr>(r.a), 2);
    r.set_b(m, m.ds.cell(static_cast<Addr>(r.a)));
    return 0;
}
template <class R>
WX_INLINE int op_putm(Machine& m, Addr&, R& r) {
    r.write_back(m);
    m.ds.set_cell(static_cast<Addr>(r.a), r.b);
    r.load(m);
    return 0;
}
template <class R>
WX_INLINE int op_getmc(Machine& m, Addr&, R& r) {
    r.before_read(m, static_cast<Addr>(r.a), 1);
    r.set_b(m, static_cast<int8_t>(m.ds.byte(static_cast<Addr>(r.a))));
    return 0;
}
template <class R>
WX_INLINE int op_putmc(Machine& m, Addr&, R& r) {
    r.write_back(m);
    m.ds.set_byte(static_cast<Addr>(r.a), static_cast<uint8_t>(r.b));
    r.load(m);
    return 0;
}

// ---- arithmetic and logic: A op B into A

template <class R, typename F>
WX_INLINE int arith(Machine& m, R& r, F f) {
    r.set_a(m, f(static_cast<int>(r.a), static_cast<int>(r.b)));
    return 0;
}

template <class R>
WX_INLINE int op_add(Machine& m, Addr&, R& r) {
    return arith(m, r, [](int a, int b) { return a + b; });
}
template <class R>
WX_INLINE int op_sub(Machine& m, Addr&, R& r) {
    return arith(m, r, [](int a, int b) { return a - b; });
}
template <class R>
WX_INLINE int op_mul(Machine& m, Addr&, R& r) {
    return arith(m, r, [](int a, int b) { return a * b; });
}
// -32768 / -1 is computed in int, giving 32768, whose low 16 bits are -32768 again.
template <class R>
WX_INLINE int op_div(Machine& m, Addr&, R& r) {
    return arith(m, r, [](int a, int b) { return b ? a / b : 0; });
}
template <class R>
WX_INLINE int op_mod(Machine& m, Addr&, R& r) {
    return arith(m, r, [](int a, int b) { return b ? a % b : 0; });
}
template <class R>
WX_INLINE int op_minus(Machine& m, Addr&, R& r) {
    return arith(m, r, [](int a, int) { return -a; });
}
template <class R>
WX_INLINE int op_and(Machine& m, Addr&, R& r) {
    return arith(m, r, [](int a, int b) { return a && b; });
}
template <class R>
WX_INLINE int op_or(Machine& m, Addr&, R& r) {
    return arith(m, r, [](int a, int b) { return a || b; });
}
template <class R>
WX_INLINE int op_not(Machine& m, Addr&, R& r) {
    return arith(m, r, [](int a, int) { return !a; });
}
template <class R>
WX_INLINE int op_equal(Machine& m, Addr&, R& r) {
    return arith(m, r, [](int a, int b) { return a == b; });
}
template <class R>
WX_INLINE int op_lt(Machine& m, Addr&, R& r) {
    return arith(m, r, [](int a, int b) { return a < b; });
}
template <class R>
WX_INLINE int op_gt(Machine& m, Addr&, R& r) {
    return arith(m, r, [](int a, int b) { return a > b; });
}

// ---- the dictionary's ends; the writes at here may hit a cached cell

template <class R>
WX_INLINE int op_here(Machine& m, Addr&, R& r) {
    r.set_a(m, m.ctx.here);
    return 0;
}
template <class R>
WX_INLINE int op_last(Machine& m, Addr&, R& r) {
    r.set_a(m, m.ctx.last);
    return 0;
}
template <class R>
WX_INLINE int op_allot(Machine& m, Addr&, R& r) {
    r.write_back(m);
    int rc = dict_allot(m, r.a) < 0 ? kRcFail : 0;
    r.load(m);  // nothing cached lives across a call, which keeps the cache in registers
    return rc;
}
template <class R>
WX_INLINE int op_wdict(Machine& m, Addr&, R& r) {
    r.write_back(m);
    m.ds.set_cell(m.ctx.here, r.a);
    int rc = dict_allot(m, 2) < 0 ? kRcFail : 0;
    r.load(m);
    return rc;
}
template <class R>
WX_INLINE int op_wdictc(Machine& m, Addr&, R& r) {
    r.write_back(m);
    m.ds.set_byte(m.ctx.here, static_cast<uint8_t>(r.a));
    int rc = dict_allot(m, 1) < 0 ? kRcFail : 0;
    r.load(m);
    return rc;
}

#undef WX_INLINE

}  // namespace wexla::vm::fast
