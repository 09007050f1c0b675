// Core instructions: control flow, registers and stacks, memory, arithmetic and logic, the
// dictionary's ends, and the words that end a run.
#include "boot/messages.h"
#include "dict/dictionary.h"
#include "vm/engine.h"
#include "vm/ops.h"
#include "vm/stack.h"

namespace wexla::vm {

// ---- control flow

int op_call(Machine& m, Addr& ip) {
    Addr target = fetch_addr(m, ip);
    int rc = engine(m, target);
    return rc;  // 0 goes on after the operand; anything else ends this run too
}

int op_jump(Machine& m, Addr& ip) {
    ip = fetch_addr(m, ip);
    return 0;
}

int op_branch(Machine& m, Addr& ip) {
    Addr target = fetch_addr(m, ip);
    if (data_pop(m) == 0) ip = target;
    return 0;
}

int op_do(Machine& m, Addr& ip) {
    Addr exit_addr = fetch_addr(m, ip);
    return_push(m, static_cast<Cell>(exit_addr));
    return_push(m, data_pop(m));  // index
    return_push(m, data_pop(m));  // limit
    return 0;
}

namespace {

inline void loop_step(Machine& m, Addr& ip, Addr target, Cell index) {
    return_poke(m, 2, index);
    if (index < return_peek(m, 1)) {
        ip = target;
    } else {
        return_pop(m);
        return_pop(m);
        return_pop(m);
    }
}

}  // namespace

int op_loop(Machine& m, Addr& ip) {
    Addr target = fetch_addr(m, ip);
    loop_step(m, ip, target, static_cast<Cell>(return_peek(m, 2) + 1));
    return 0;
}

int op_ploop(Machine& m, Addr& ip) {
    Addr target = fetch_addr(m, ip);
    Cell index = return_peek(m, 2);
    Cell step = data_pop(m);
    loop_step(m, ip, target, static_cast<Cell>(index + step));
    return 0;
}

int op_leave(Machine& m, Addr& ip) {
    return_pop(m);
    return_pop(m);
    ip = static_cast<Addr>(return_pop(m));
    return 0;
}

int op_exit(Machine&, Addr&) { return kRcOk; }  // never dispatched: the loop tests it first
int op_bye(Machine&, Addr&) { return kRcBye; }
int op_term(Machine&, Addr&) { return kRcTerm; }
int op_stop(Machine&, Addr&) { return kRcStop; }

// ---- registers and stacks

int op_geta(Machine& m, Addr& ip) {
    m.set_a(data_peek(m, fetch_pos(m, ip)));
    return 0;
}
int op_getb(Machine& m, Addr& ip) {
    m.set_b(data_peek(m, fetch_pos(m, ip)));
    return 0;
}
int op_puta(Machine& m, Addr& ip) {
    data_poke(m, fetch_pos(m, ip), m.reg_a());
    return 0;
}
int op_putb(Machine& m, Addr& ip) {
    data_poke(m, fetch_pos(m, ip), m.reg_b());
    return 0;
}
int op_getra(Machine& m, Addr& ip) {
    m.set_a(return_peek(m, fetch_pos(m, ip)));
    return 0;
}
int op_getrb(Machine& m, Addr& ip) {
    m.set_b(return_peek(m, fetch_pos(m, ip)));
    return 0;
}
int op_putra(Machine& m, Addr& ip) {
    return_poke(m, fetch_pos(m, ip), m.reg_a());
    return 0;
}
int op_putrb(Machine& m, Addr& ip) {
    return_poke(m, fetch_pos(m, ip), m.reg_b());
    return 0;
}
int op_push(Machine& m, Addr& ip) {
    data_push(m, fetch_value(m, ip));
    return 0;
}
int op_lda(Machine& m, Addr& ip) {
    m.set_a(fetch_value(m, ip));
    return 0;
}
int op_ldb(Machine& m, Addr& ip) {
    m.set_b(fetch_value(m, ip));
    return 0;
}
int op_pusha(Machine& m, Addr&) {
    data_push(m, m.reg_a());
    return 0;
}
int op_pushb(Machine& m, Addr&) {
    data_push(m, m.reg_b());
    return 0;
}
int op_popa(Machine& m, Addr&) {
    m.set_a(data_pop(m));
    return 0;
}
int op_popb(Machine& m, Addr&) {
    m.set_b(data_pop(m));
    return 0;
}
int op_pushra(Machine& m, Addr&) {
    return_push(m, m.reg_a());
    return 0;
}
int op_pushrb(Machine& m, Addr&) {
    return_push(m, m.reg_b());
    return 0;
}
int op_popra(Machine& m, Addr&) {
    m.set_a(return_pop(m));
    return 0;
}
int op_poprb(Machine& m, Addr&) {
    m.set_b(return_pop(m));
    return 0;
}
int op_clearstack(Machine& m, Addr&) {
    clear_stacks(m);
    return 0;
}
int op_depth(Machine& m, Addr&) {
    m.set_a(data_depth(m));
    return 0;
}
int op_pick(Machine& m, Addr&) {
    int n = data_pop(m);
    data_push(m, data_peek(m, n));
    return 0;
}
int op_roll(Machine& m, Addr&) {
    data_roll(m, data_pop(m));
    return 0;
}
int op_sink(Machine& m, Addr&) {
    data_sink(m, data_pop(m));
    return 0;
}
int op_swap(Machine& m, Addr&) {
    Cell a = m.reg_a();
    m.set_a(m.reg_b());
    m.set_b(a);
    return 0;
}

// ---- memory

int op_getm(Machine& m, Addr&) {
    m.set_b(m.ds.cell(static_cast<Addr>(m.reg_a())));
    return 0;
}
int op_putm(Machine& m, Addr&) {
    m.ds.set_cell(static_cast<Addr>(m.reg_a()), m.reg_b());
    return 0;
}
int op_getmc(Machine& m, Addr&) {
    m.set_b(static_cast<int8_t>(m.ds.byte(static_cast<Addr>(m.reg_a()))));
    return 0;
}
int op_putmc(Machine& m, Addr&) {
    m.ds.set_byte(static_cast<Addr>(m.reg_a()), static_cast<uint8_t>(m.reg_b()));
    return 0;
}

// ---- arithmetic and logic: A op B into A

namespace {

template <typename F>
inline int arith(Machine& m, F f) {
    m.set_a(static_cast<Cell>(f(static_cast<int>(m.reg_a()), static_cast<int>(m.reg_b()))));
    return 0;
}

}  // namespace

int op_add(Machine& m, Addr&) { return arith(m, [](int a, int b) { return a + b; }); }
int op_sub(Machine& m, Addr&) { return arith(m, [](int a, int b) { return a - b; }); }
int op_mul(Machine& m, Addr&) { return arith(m, [](int a, int b) { return a * b; }); }
// -32768 / -1 is computed in int, giving 32768, whose low 16 bits are -32768 again.
int op_div(Machine& m, Addr&) { return arith(m, [](int a, int b) { return b ? a / b : 0; }); }
int op_mod(Machine& m, Addr&) { return arith(m, [](int a, int b) { return b ? a % b : 0; }); }
int op_minus(Machine& m, Addr&) { return arith(m, [](int a, int) { return -a; }); }
int op_and(Machine& m, Addr&) { return arith(m, [](int a, int b) { return a && b; }); }
int op_or(Machine& m, Addr&) { return arith(m, [](int a, int b) { return a || b; }); }
int op_not(Machine& m, Addr&) { return arith(m, [](int a, int) { return !a; }); }
int op_equal(Machine& m, Addr&) { return arith(m, [](int a, int b) { return a == b; }); }
int op_lt(Machine& m, Addr&) { return arith(m, [](int a, int b) { return a < b; }); }
int op_gt(Machine& m, Addr&) { return arith(m, [](int a, int b) { return a > b; }); }

// ---- the dictionary's ends

int op_here(Machine& m, Addr&) {
    m.set_a(m.ctx.here);
    return 0;
}
int op_last(Machine& m, Addr&) {
    m.set_a(m.ctx.last);
    return 0;
}
int op_allot(Machine& m, Addr&) { return dict::dict_allot(m, m.reg_a()) < 0 ? kRcFail : 0; }
int op_wdict(Machine& m, Addr&) {
    m.ds.set_cell(m.ctx.here, m.reg_a());
    return dict::dict_allot(m, 2) < 0 ? kRcFail : 0;
}
int op_wdictc(Machine& m, Addr&) {
    m.ds.set_byte(m.ctx.here, static_cast<uint8_t>(m.reg_a()));
    return dict::dict_allot(m, 1) < 0 ? kRcFail : 0;
}

}  // namespace wexla::vm
