// The instruction handlers. Each reads its operands at ip and leaves ip after them (or at a
// target). It returns 0 to go on with the checkpoint, or a non-zero return code that ends
// the run at once (the checkpoint is then skipped).
#pragma once

#include "vm/machine.h"

namespace wexla::vm {

#define WX_OP(code, name, ident, operand, width, kind, effect, handler) \
    int handler(Machine& m, Addr& ip);
#include "vm/opcodes.def"
#undef WX_OP

/// Operand fetch helpers, named for the operand kind.
inline Addr fetch_addr(const Machine& m, Addr& ip) {
    Addr a = m.ds.ucell(ip);
    ip = static_cast<Addr>(ip + 2);
    return a;
}
inline Cell fetch_value(const Machine& m, Addr& ip) {
    Cell v = m.ds.cell(ip);
    ip = static_cast<Addr>(ip + 2);
    return v;
}
inline int fetch_pos(const Machine& m, Addr& ip) { return fetch_value(m, ip); }

}  // namespace wexla::vm
