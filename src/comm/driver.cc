// The driver's life (open, close, the interrupt end) and the port variables.
#include "comm/driver.h"

#include <cstdlib>
#include <string>

#include "comm/terminal.h"
#include "vm/layout.h"
#include "vm/messages.h"

namespace wexla::comm {
namespace {

using namespace layout;

uint16_t uvar(const Machine& m, Addr cell) { return m.ds.ucell(cell); }
void set_var(Machine& m, Addr cell, int v) { m.ds.set_cell(cell, v); }

// The two areas lent to the driver, in the order the driver expects them.
BufferBlock our_buffers() {
    BufferBlock b;
    b.area[0] = {2048, kDriverArea2k, 0};
    b.area[1] = {4096, kDriverArea4k, 0};
    return b;
}

}  // namespace

int driver_open(Machine& m) {
    if (!m.driver && m.open_driver) {
        std::string error;
        // Events the port notices later come after the text received before them.
        m.driver_owner =
            m.open_driver(&error, [&m](const std::string& line) { port_notice(m, line); });
        m.driver = m.driver_owner.get();
        if (!m.driver && !error.empty()) err_printf(m, "%s\n", error.c_str());
    }
    if (!m.driver) {
        err_printf(m, "ZEP not installed\n");
        return -1;
    }
    m.driver->buffer_config(0, comm::comm_state(m).saved);
    BufferBlock ours = our_buffers();
    m.driver->buffer_config(1, ours);
    port_get(m);
    set_var(m, kVarBaud, 9600);
    set_var(m, kVarCbaud, 0);
    set_var(m, kVarCharlen, 8);
    set_var(m, kVarStopbit, 1);
    set_var(m, kVarParity, 0);
    set_var(m, kVarFlow, 2);
    port_set(m);
    comm::comm_state(m).driver_open = true;
    m.on_interrupt = interrupt_abort;
    return 0;
}

void driver_close(Machine& m) {
    if (!m.driver) return;
    if (comm::comm_state(m).driver_open) m.driver->buffer_config(1, comm::comm_state(m).saved);
    comm::comm_state(m).driver_open = false;
    m.driver = nullptr;
    m.driver_owner.reset();
}

void interrupt_abort(Machine& m) {
    err_printf(m, "^C abort...\n");
    driver_close(m);
    m.out->flush();
    // The terminal's settings come back through the console's exit hook; the capture log
    // is written unbuffered, so nothing of it is lost.
    std::exit(3);
}

void port_set(Machine& m) {
    if (!m.driver) return;
    LineBlock block;
    block.cell[0] = uvar(m, kVarBaud);
    block.cell[1] = uvar(m, kVarCharlen);
    block.cell[2] = uvar(m, kVarStopbit);
    block.cell[3] = uvar(m, kVarParity);
    block.cell[4] = uvar(m, kVarFlow);
    block.cell[5] = 0;
    m.driver->line_params(1, block);

    uint16_t bits = 0;
    if (m.var(kVarDtr) != 0) bits |= kDtrBit;
    if (m.var(kVarRts) != 0) bits |= kRtsBit;
    m.driver->modem_lines(1, bits);

    // The rate rule: cbaud holds rates beyond 16 bits, in hundreds; it wins when it asks
    // for more than baud does.
    int32_t rate = static_cast<int32_t>(m.var(kVarCbaud)) * 100;
    if (rate < 0) {
        set_var(m, kVarCbaud, 0);
    } else if (rate > static_cast<int32_t>(uvar(m, kVarBaud))) {
        set_var(m, kVarBaud, 0);
        m.driver->bit_rate(1, static_cast<uint32_t>(rate));
    } else {
        set_var(m, kVarCbaud, 0);
    }
}

void port_get(Machine& m) {
    if (!m.driver) return;
    LineBlock block;
    m.driver->line_params(0, block);
    set_var(m, kVarBaud, block.cell[0]);
    set_var(m, kVarCharlen, block.cell[1]);
    set_var(m, kVarStopbit, block.cell[2]);
    set_var(m, kVarParity, block.cell[3]);
    set_var(m, kVarFlow, block.cell[4]);

    uint16_t bits = m.driver->modem_lines(0, 0);
    set_var(m, kVarDtr, (bits & kDtrBit) ? 1 : 0);
    set_var(m, kVarRts, (bits & kRtsBit) ? 1 : 0);

    if (m.var(kVarBaud) == 0) {
        int32_t rate = static_cast<int32_t>(m.driver->bit_rate(0, 0));
        set_var(m, kVarCbaud, rate / 100);  // the low 16 bits
    } else {
        set_var(m, kVarCbaud, 0);
    }
}

}  // namespace wexla::comm
