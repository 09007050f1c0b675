// Building the wait table from the records that the colon compiler left on the return stack.
#include "compiler/wait_record.h"

#include <cstring>

#include "vm/messages.h"
#include "vm/stack.h"

namespace wexla::vm {
namespace {

void put16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* p, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

// Table offsets are record offsets less the wait cell.
uint8_t* field(uint8_t* table, int record_offset) {
    return table + record_offset - kWaitTableOffset;
}

}  // namespace

int mk_waittbl(Machine& m, uint8_t* table, Addr d, Addr body, Addr* hangup, uint32_t* regex_bits) {
    std::memset(table, 0, kMaxWaitTableSize);
    if (hangup) *hangup = 0;
    if (regex_bits) *regex_bits = 0;
    int n = 0;
    // Writes d into a piece's leading jump. A slot from a failed pop (the fault is pending) or
    // outside the code is no slot of this construct and patches nothing.
    auto patch = [&](Cell slot) {
        Addr s = static_cast<Addr>(slot);
        if (vm_error(m) != 0 || s < body || s + 2 > d) return false;
        m.ds.set_cell(s, d);
        return true;
    };
    for (;;) {
        Cell marker = return_pop(m);
        if (marker == kCaseReMarker) {
            if (!regex_bits)
                marker = 0;  // refused below
            else if (n < kMaxWaitCases)
                *regex_bits |= uint32_t{1} << n;
        }
        switch (marker == kCaseReMarker ? kCaseMarker : marker) {
            case kKbhitMarker: {
                put16(field(table, kWaitKeyTarget), return_pop(m));
                if (!patch(return_pop(m))) break;
                continue;
            }
            case kTimeoutMarker: {
                put32(field(table, kWaitTimeout), return_pop(m));  // sign-extended
                put16(field(table, kWaitTimeoutTarget), return_pop(m));
                if (!patch(return_pop(m))) break;
                continue;
            }
            case kHangupMarker: {
                if (!hangup) break;
                *hangup = static_cast<Addr>(return_pop(m));
                if (!patch(return_pop(m))) break;
                continue;
            }
            case kCaseMarker: {
                if (n == kMaxWaitCases) {
                    con_printf(m, "wait: too many cases\n");
                    return -1;
                }
                put16(field(table, wait_case_pattern(n)), return_pop(m));
                put16(field(table, wait_case_target(n)), return_pop(m));
                if (!patch(return_pop(m))) break;
                ++n;
                field(table, kWaitCaseCount)[0] = static_cast<uint8_t>(n);
                continue;
            }
            case kSwitchMarker:
                return 0;
            default:
                break;
        }
        con_printf(m, "mk_waittbl: internal error\n");
        return -1;
    }
}

}  // namespace wexla::vm
