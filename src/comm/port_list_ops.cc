// The word that lists the serial ports present.
#include "comm/share.h"
#include "comm/terminal.h"
#include "vm/ops.h"

namespace wexla::vm {

int op_ports(Machine& m, Addr&) {
    comm::flush_pending(m);  // received text so far shows before the list
    std::vector<SerialPortEntry> ports;
    if (m.list_ports) ports = m.list_ports();
    if (ports.empty()) m.out->write("no serial port found\n");
    for (const SerialPortEntry& p : ports) {
        std::string line = p.path;
        if (!p.target.empty()) line += " -> " + p.target;
        m.out->write(line + "\n");
    }
    if (std::string shared = comm::share_summary(m); !shared.empty())
        m.out->write("shared: " + shared + "\n");
    m.out->flush();
    return 0;
}

}  // namespace wexla::vm
