// The run loop: fetch, trace, dispatch over the opcode table, checkpoint.
#include "vm/engine.h"

#include "boot/messages.h"
#include "dict/layout.h"
#include "vm/opcodes.h"
#include "vm/ops.h"
#include "vm/stack.h"

namespace wexla::vm {

NestGuard::NestGuard(Machine& m) : m_(m), ok_(++m.nesting <= kMaxNesting) {
    if (!ok_) con_printf(m, "Stack overflow!\n");
}

void trace_instruction(Machine& m, Addr ip) {
    uint8_t code = m.ds.byte(ip);
    int depth = data_depth(m);
    if (code >= kOpcodeCount) {
        con_printf(m, ">(%2d)%04X: ?\n", depth, ip);
        return;
    }
    const OpcodeInfo& info = kOpcodes[code];
    Addr o = static_cast<Addr>(ip + 1);
    std::string name(info.name);
    switch (info.operand) {
        case Operand::Switch:
            con_printf(m, ">(%2d)%04X: %s %04X %04X\n", depth, ip, name.c_str(), m.ds.ucell(o),
                       m.ds.ucell(static_cast<Addr>(o + 2)));
            break;
        case Operand::Addr:
            con_printf(m, ">(%2d)%04X: %s %04X\n", depth, ip, name.c_str(), m.ds.ucell(o));
            break;
        case Operand::Pos:
        case Operand::Value:
            con_printf(m, ">(%2d)%04X: %s %d\n", depth, ip, name.c_str(), m.ds.cell(o));
            break;
        case Operand::None:
        case Operand::WaitRec:
            con_printf(m, ">(%2d)%04X: %s\n", depth, ip, name.c_str());
            break;
    }
}

int engine(Machine& m, Addr ip) {
    NestGuard guard(m);
    if (!guard.ok()) return kRcFail;
    for (;;) {
        uint8_t code = m.ds.byte(ip);
        if (code == static_cast<uint8_t>(Op::exit)) {
            if (m.ds.cell(layout::kVarTracemode))
                con_printf(m, ">(%2d)%04X: ret\n", data_depth(m), ip);
            return kRcOk;
        }
        if (m.ds.cell(layout::kVarTracemode)) trace_instruction(m, ip);
        ip = static_cast<Addr>(ip + 1);
        int rc;
        switch (code) {
#define WX_OP(code, name, ident, operand, handler) \
    case code:                                     \
        rc = handler(m, ip);                       \
        break;
#include "vm/opcodes.def"
#undef WX_OP
            default:
                con_printf(m, "engine: internal error(%d)\n", static_cast<int8_t>(code));
                return kRcFail;
        }
        if (rc != 0) return rc;
        if (m.ds.cell(layout::kVmError) != 0) {
            report_fault(m, "%s\n");
            return kRcFail;
        }
        if (m.interrupt && *m.interrupt) m.check_interrupt();
    }
}

}  // namespace wexla::vm
