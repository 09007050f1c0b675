// The run loop: fetch, trace, dispatch over the opcode table, checkpoint.
//
// The loop is built for speed without changing what a run does:
// - the core instructions are inline (ops_core.h), so most instructions run without a call;
// - the core instructions work on a write-through cache of registers A and B and the stack
//   depths (fast::Regs), which the compiler keeps in machine registers;
// - the checks between instructions (the fault cell, tracemode, the interrupt record) are one
//   test of a note in that cache or'ed with the interrupt record; only when one is set does
//   the slow path sort out which, in the order a run takes them: the fault, the interrupt,
//   then the trace line;
// - call nests its run inside the same loop, keeping the return address in a small local
//   array instead of on the native stack; the nesting still counts towards the same bound,
//   and when the array is full the nested run is a real recursive engine run.
// With WEXLA_COMPUTED_GOTO the dispatch jumps through a table of label addresses built from
// the same opcode table; otherwise it is a switch. Both run the same bodies.
#include "vm/engine.h"

#include "vm/disasm.h"
#include "vm/layout.h"
#include "vm/messages.h"
#include "vm/opcodes.h"
#include "vm/ops_core.h"
#include "vm/stack.h"

namespace wexla::vm {

NestGuard::NestGuard(Machine& m) : m_(m), ok_(++m.nesting <= kMaxNesting) {
    if (!ok_) stack_overflow(m);
}

bool checkpoint(Machine& m) {
    if (m.ds.cell(layout::kVmError) != 0) {
        report_fault(m, "%s\n");
        return false;
    }
    m.check_interrupt();
    return true;
}

bool tracing(const Machine& m) { return m.ds.cell(layout::kVarTracemode) != 0; }

void trace_instruction(Machine& m, Addr ip) {
    const OpcodeInfo* row = opcode_info(m.ds.byte(ip));
    std::string text = row ? std::string(row->name) + operand_text(m.ds, ip) : "?";
    con_printf(m, ">(%2d)%04X: %s\n", data_depth(m), ip, text.c_str());
}

void trace_return(Machine& m, int depth, Addr ip) { con_printf(m, ">(%2d)%04X: ret\n", depth, ip); }

int stack_overflow(Machine& m) {
    con_printf(m, "Stack overflow!\n");
    return kRcFail;
}

int internal_error(Machine& m, uint8_t code) {
    con_printf(m, "engine: internal error(%d)\n", static_cast<int8_t>(code));
    return kRcFail;
}

namespace {

// Return addresses of the calls nested inside one run of the loop before it recurses.
constexpr int kLoopCalls = 64;

/// Gives back, when the loop ends however it ends, the nesting its inline calls counted.
struct RestoreNesting {
    Machine& m;
    int nesting;
    ~RestoreNesting() { m.nesting = nesting; }
};

/// The run loop of one engine run, with the calls it nests inline.
int run(Machine& m, Addr ip) {
    Addr returns[kLoopCalls];
    int calls = 0;  // inline calls in progress
    RestoreNesting restore{m, m.nesting};
    fast::Regs r;
    r.load(m);
    int rc;
    uint8_t code;

    // A handler moves a copy of ip, so that ip itself never has its address taken.
#define WX_RUN(handler)                                 \
    do {                                                \
        Addr moved = ip;                                \
        rc = fast::invoke(&fast::handler, m, moved, r); \
        ip = moved;                                     \
    } while (0)

#if WEXLA_COMPUTED_GOTO
    // The label of each byte value: its row's body, or the internal error where no
    // instruction has that code. Filled at the first run from the table's rows.
    static const void* const kRowLabels[] = {
#define WX_OP(code, name, ident, operand, width, kind, effect, handler) &&op_##ident,
#include "vm/opcodes.def"
#undef WX_OP
    };
    static const void* kLabels[256];
    static bool labels_filled = false;
    if (!labels_filled) {
        for (int c = 0; c < 256; ++c)
            kLabels[c] = kCodeRows.row[c] < 0 ? &&bad_opcode : kRowLabels[kCodeRows.row[c]];
        labels_filled = true;
    }
#define WX_DISPATCH()                   \
    do {                                \
        code = m.ds.byte(ip);           \
        ip = static_cast<Addr>(ip + 1); \
        goto* kLabels[code];            \
    } while (0)
#else
#define WX_DISPATCH() goto dispatch
#endif

    // After an instruction: its result, then the checkpoint and the next instruction. A
    // pending fault or tracemode is noted in the cache; the interrupt record is read.
#define WX_NEXT()                             \
    do {                                      \
        if (rc != 0) return rc;               \
        if (r.slow | *r.interrupt) goto slow; \
        WX_DISPATCH();                        \
    } while (0)

    // The body of one instruction; call and exit are the loop's own code.
#define WX_BODY(ident, handler)                       \
    do {                                              \
        if constexpr (Op::ident == Op::call) {        \
            goto call;                                \
        } else if constexpr (Op::ident == Op::exit) { \
            goto exit;                                \
        } else {                                      \
            WX_RUN(handler);                          \
            WX_NEXT();                                \
        }                                             \
    } while (0)

    goto enter;

slow:
    if (!checkpoint(m)) return kRcFail;
    r.load(m);
enter:
    // The start of a run, and the instruction after a slow path: traced when asked for.
    // The exit byte traces as "ret" when it runs, so it gets no line here. Nothing cached
    // lives across a call (the cache is loaded again after it), so that the compiler can
    // keep the cache in registers.
    if (r.slow && tracing(m) && m.ds.byte(ip) != static_cast<uint8_t>(Op::exit)) {
        trace_instruction(m, ip);
        r.load(m);
    }
    WX_DISPATCH();

#if WEXLA_COMPUTED_GOTO
#define WX_OP(code, name, ident, operand, width, kind, effect, handler) \
    op_##ident : WX_BODY(ident, handler);
#include "vm/opcodes.def"
#undef WX_OP
bad_opcode:
    return internal_error(m, code);
#else
dispatch:
    code = m.ds.byte(ip);
    ip = static_cast<Addr>(ip + 1);
    switch (code) {
#define WX_OP(code, name, ident, operand, width, kind, effect, handler) \
    case code:                                                          \
        WX_BODY(ident, handler);
#include "vm/opcodes.def"
#undef WX_OP
        default:
            return internal_error(m, code);
    }
#endif

exit:
    if (r.slow && tracing(m)) {
        trace_return(m, r.dd, static_cast<Addr>(ip - 1));
        r.load(m);
    }
    if (calls == 0) return kRcOk;
    // The end of a nested run: back after its call, which then completes as usual.
    ip = returns[--calls];
    --m.nesting;
    rc = 0;
    WX_NEXT();

call : {
    Addr target = fetch_addr(m, ip);
    if (m.nesting >= kMaxNesting) return stack_overflow(m);  // what a nested run's guard finds
    if (calls == kLoopCalls) {
        rc = engine_plain(m, target);
        r.load(m);
        WX_NEXT();
    }
    returns[calls++] = ip;
    ++m.nesting;
    ip = target;
    goto enter;
}
#undef WX_BODY
#undef WX_NEXT
#undef WX_DISPATCH
#undef WX_RUN
}

}  // namespace

int engine_plain(Machine& m, Addr ip) {
    NestGuard guard(m);
    if (!guard.ok()) return kRcFail;
    return run(m, ip);
}

int run_plain_level(Machine& m, Addr ip) { return run(m, ip); }

namespace {

class PlainEngine final : public Engine {
  public:
    EngineKind kind() const override { return EngineKind::plain; }
    int run(Machine& m, Addr ip) override { return engine_plain(m, ip); }
};

}  // namespace

void use_engine(Machine& m, EngineKind kind) {
    std::unique_ptr<Engine> e;
    if (kind == EngineKind::plain)
        e = std::make_unique<PlainEngine>();
    else
        e = make_decoded_engine(m);
    m.engine = Held<Engine>(e.release(), [](Engine* p) { delete p; });
}

int engine(Machine& m, Addr ip) {
    if (!m.engine) use_engine(m, kDefaultEngine);
    return m.engine->run(m, ip);
}

}  // namespace wexla::vm
