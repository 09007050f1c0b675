// Tests of the word ports: the list the platform finds, or the line that there is none.
#include <gtest/gtest.h>

#include "testing/test_machine.h"
#include "vm/engine.h"
#include "vm/opcodes.h"

namespace wexla::vm {
namespace {

std::vector<SerialPortEntry> two_ports() {
    return {{"/dev/serial/by-id/usb-FTDI_A1-if00-port0", "/dev/ttyUSB0"}, {"/dev/ttyUSB0", ""}};
}
std::vector<SerialPortEntry> no_ports() { return {}; }

TEST(Ports, ListsEachPortOrSaysThereIsNone) {
    struct Case {
        PortLister lister;
        const char* out;
    } cases[] = {
        {two_ports, "/dev/serial/by-id/usb-FTDI_A1-if00-port0 -> /dev/ttyUSB0\n/dev/ttyUSB0\n"},
        {no_ports, "no serial port found\n"},
        {nullptr, "no serial port found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        fake::TestMachine t;
        t.m.list_ports = c.lister;
        t.poke(0x5000, {find_opcode("ports"), 49});
        EXPECT_EQ(engine(t.m, 0x5000), 0);
        EXPECT_EQ(t.out.text, c.out);
        EXPECT_EQ(t.err.text, "");
    }
}

}  // namespace
}  // namespace wexla::vm
