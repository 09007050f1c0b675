// Tests of the disassembler: operand kinds from the opcode table, the wait record, the ends.
#include "vm/disasm.h"

#include <gtest/gtest.h>

#include "testing/test_machine.h"

namespace wexla::vm {
namespace {

struct Disasm : ::testing::Test {
    fake::TestMachine t;
    DataSpace& ds = t.m.ds;
};

TEST_F(Disasm, OperandKindsUnknownBytesAndTheFirstExit) {
    t.poke(0x5000, {0,  0x34, 0x12, 0xCD, 0xAB,       // switch: two addresses
                    3,  0x0A, 0x50,                   // branch: an address
                    8,  0xFE, 0xFF,                   // geta: a position
                    16, 0x00, 0x80,                   // push: a signed value
                    94, 200,  49,   16,   1,    0});  // type, a byte above the table, exit
    EXPECT_EQ(disassemble(ds, 0x5000),
              "5000: switch 1234 ABCD\n5005: branch 500A\n5008: geta -2\n500B: push -32768\n"
              "500E: type\n500F: ?? 200\n5010: exit\n");
    // With an end address the listing goes on past exit and stops before the end.
    EXPECT_EQ(disassemble(ds, 0x500E, 0x5014),
              "500E: type\n500F: ?? 200\n5010: exit\n5011: push 1\n");
    // At the top of the space the listing stops instead of wrapping.
    ds.set_byte(0xFFFF, 19);
    ds.set_byte(0, 19);
    EXPECT_EQ(disassemble(ds, 0xFFFF), "FFFF: pusha\n");
}

TEST_F(Disasm, WaitRecordShowsCellTimeoutKeyAndCases) {
    ds.store_string(0x6000, "a\"\\\x01");
    ds.set_cell(0x6100, 0x6000);
    t.poke(0x5000, {51, 0x34, 0x12,             // wait, wait cell 1234
                    0xFB, 0xFF, 0xFF, 0xFF,     // time-out -5
                    0x20, 0x50, 0x30, 0x50, 1,  // time-out target, key target, one case
                    0x40, 0x50, 0x00, 0x61,     // case 0: target, pattern cell
                    49});
    Addr next;
    std::string one = disassemble_one(ds, 0x5000, &next);
    EXPECT_EQ(next, 0x5010);
    EXPECT_EQ(one,
              "5000: wait cell 1234\n"
              "      timeout -5 to 5020, key to 5030, cases 1\n"
              "      case 0 to 5040, pattern 6100 \"a\\\"\\\\\\x01\"\n");
    EXPECT_EQ(disassemble(ds, 0x5000), one + "5010: exit\n");
}

}  // namespace
}  // namespace wexla::vm
