// Core instructions as out-of-line handlers, one per row of the opcode table; their bodies are
// the inline ones the engine runs (ops_core.h). call and exit are handled by the run loop
// itself; their handlers here do the same work for a caller outside the loop.
#include "vm/ops_core.h"

#include "vm/engine.h"

namespace wexla::vm {

int op_call(Machine& m, Addr& ip) {
    Addr target = fetch_addr(m, ip);
    return engine(m, target);  // 0 goes on after the operand; anything else ends this run too
}

int op_exit(Machine&, Addr&) { return kRcOk; }

#define WX_CORE(handler)                \
    int handler(Machine& m, Addr& ip) { \
        fast::Regs r;                   \
        r.load(m);                      \
        return fast::handler(m, ip, r); \
    }
WX_CORE(op_jump)
WX_CORE(op_branch)
WX_CORE(op_do)
WX_CORE(op_loop)
WX_CORE(op_ploop)
WX_CORE(op_leave)
WX_CORE(op_bye)
WX_CORE(op_term)
WX_CORE(op_stop)
WX_CORE(op_geta)
WX_CORE(op_getb)
WX_CORE(op_puta)
WX_CORE(op_putb)
WX_CORE(op_getra)
WX_CORE(op_getrb)
WX_CORE(op_putra)
WX_CORE(op_putrb)
WX_CORE(op_push)
WX_CORE(op_lda)
WX_CORE(op_ldb)
WX_CORE(op_pusha)
WX_CORE(op_pushb)
WX_CORE(op_popa)
WX_CORE(op_popb)
WX_CORE(op_pushra)
WX_CORE(op_pushrb)
WX_CORE(op_popra)
WX_CORE(op_poprb)
WX_CORE(op_clearstack)
WX_CORE(op_depth)
WX_CORE(op_pick)
WX_CORE(op_roll)
WX_CORE(op_sink)
WX_CORE(op_swap)
WX_CORE(op_getm)
WX_CORE(op_putm)
WX_CORE(op_getmc)
WX_CORE(op_putmc)
WX_CORE(op_add)
WX_CORE(op_sub)
WX_CORE(op_mul)
WX_CORE(op_div)
WX_CORE(op_mod)
WX_CORE(op_minus)
WX_CORE(op_and)
WX_CORE(op_or)
WX_CORE(op_not)
WX_CORE(op_equal)
WX_CORE(op_lt)
WX_CORE(op_gt)
WX_CORE(op_here)
WX_CORE(op_last)
WX_CORE(op_allot)
WX_CORE(op_wdict)
WX_CORE(op_wdictc)
#undef WX_CORE

}  // namespace wexla::vm
