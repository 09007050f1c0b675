// The words that move the port variables to and from the driver, and the far end's status.
#include <cstdint>

#include "comm/driver.h"
#include "comm/send.h"
#include "vm/layout.h"
#include "vm/messages.h"
#include "vm/ops.h"

namespace wexla::vm {
namespace {

// The standard rates beyond 16 bits that cbaud can hold (its hundreds fit a signed cell).
constexpr uint32_t kHighRates[] = {115200,  230400,  460800,  500000,  576000,  921600,
                                   1000000, 1152000, 1500000, 2000000, 2500000, 3000000};

// A baud that is exactly what one of them becomes in 16 bits was almost surely meant as that
// rate (115200 baud ! gives 49664): one line says so and how to set it. The value is still
// used as given.
void warn_wrapped_rate(Machine& m) {
    using namespace layout;
    uint32_t baud = m.ds.ucell(kVarBaud);
    if (int32_t{m.var(kVarCbaud)} * 100 > static_cast<int32_t>(baud)) return;  // cbaud wins
    for (uint32_t rate : kHighRates) {
        if ((rate & 0xFFFF) != baud) continue;
        con_printf(m, "setport: baud %u is %u cut to 16 bits; for %u bit/s use %u cbaud !\n",
                   static_cast<unsigned>(baud), static_cast<unsigned>(rate),
                   static_cast<unsigned>(rate), static_cast<unsigned>(rate / 100));
        return;
    }
}

}  // namespace

int op_setport(Machine& m, Addr&) {
    if (m.driver) warn_wrapped_rate(m);
    comm::port_set(m);
    return 0;
}

int op_getport(Machine& m, Addr&) {
    comm::port_get(m);
    return 0;
}

int op_send_break(Machine& m, Addr&) {
    comm::send_break(m);
    return 0;
}

int op_peerstatus(Machine& m, Addr&) {
    m.set_a(m.driver ? m.driver->status(true).peer : -1);
    return 0;
}

}  // namespace wexla::vm
