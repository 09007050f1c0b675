// Tests of seg-ds, the int86x emulation of DOS services, version and rs-type.
#include <gtest/gtest.h>

#include "testing/test_machine.h"
#include "vm/engine.h"
#include "vm/opcodes.h"
#include "vm/stack.h"

namespace wexla::vm {
namespace {

constexpr Addr kBlock = 0x6000;

enum { AX, BX, CX, DX, SI, DI, DS, ES, CARRY, FLAGS };

struct MachineOps : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;
    int run(Op op) { return t.run_op(op); }
    uint16_t reg(int i) { return m.ds.ucell(static_cast<Addr>(kBlock + 2 * i)); }
    void set_reg(int i, int v) { m.ds.set_cell(static_cast<Addr>(kBlock + 2 * i), v); }
    /// Calls interrupt number with the block; gives what it wrote to standard output.
    std::string call(int number) {
        set_reg(CARRY, 0x5555);
        set_reg(FLAGS, 0x5555);
        data_push(m, static_cast<Cell>(number));
        data_push(m, static_cast<Cell>(kBlock));
        EXPECT_EQ(run(Op::int86x), 0);
        EXPECT_EQ(data_depth(m), 0);
        return t.out.take();
    }
};

TEST_F(MachineOps, ConstantsAndSegment) {
    run(Op::version);
    EXPECT_EQ(m.ds.c_string(static_cast<Addr>(data_pop(m))), "0.12");
    run(Op::rs_type);
    EXPECT_EQ(m.ds.c_string(static_cast<Addr>(data_pop(m))), "zep");
    run(Op::seg_ds);
    EXPECT_EQ(data_pop(m), 0);
}

TEST_F(MachineOps, WriteCharacterAndDollarString) {
    set_reg(AX, 0x0200);
    set_reg(DX, 0x1241);
    set_reg(SI, 0x1111);
    EXPECT_EQ(call(0x121), "A");  // the interrupt number is the low byte
    EXPECT_EQ(reg(CARRY), 0);
    EXPECT_EQ(reg(FLAGS) & 1, 0);
    EXPECT_EQ(reg(SI), 0x1111);  // other registers come back as they were

    m.ds.store_string(0x7000, "hello$world");
    set_reg(AX, 0x0900);
    set_reg(DS, 0);
    set_reg(DX, 0x7000);
    EXPECT_EQ(call(0x21), "hello");
    EXPECT_EQ(reg(CARRY), 0);
    // A string without "$" stops at the end of the space.
    m.ds.fill(0xFFFD, 'z', 3);
    set_reg(AX, 0x0900);
    set_reg(DX, 0xFFFD);
    EXPECT_EQ(call(0x21), "zzz");
    // A segment other than the data space's reaches nothing.
    set_reg(AX, 0x0900);
    set_reg(DS, 0x1234);
    EXPECT_EQ(call(0x21), "");
    EXPECT_EQ(reg(CARRY), 1);
}

TEST_F(MachineOps, DateTimeAndVersion) {
    t.clock.set_date(1995, 4, 9);  // a Sunday
    t.clock.set_time_of_day(14, 5, 9);
    set_reg(AX, 0x2A00);
    call(0x21);
    EXPECT_EQ(reg(CX), 1995);
    EXPECT_EQ(reg(DX), 0x0409);
    EXPECT_EQ(reg(AX) & 0xFF, 0);
    t.clock.set_date(2000, 2, 29);  // a Tuesday
    set_reg(AX, 0x2A00);
    call(0x21);
    EXPECT_EQ(reg(AX) & 0xFF, 2);

    set_reg(AX, 0x2C00);
    call(0x21);
    EXPECT_EQ(reg(CX), 0x0E05);
    EXPECT_EQ(reg(DX), 0x0900);

    set_reg(AX, 0x3000);
    call(0x21);
    EXPECT_EQ(reg(AX), 0x0005);  // 5.0
    EXPECT_EQ(reg(CARRY), 0);
}

TEST_F(MachineOps, UnsupportedCallsSetCarryAndAx1) {
    struct Case {
        int number, ax;
    } cases[] = {{0x21, 0x4C00}, {0x21, 0x3D00}, {0x10, 0x0200}, {0x16, 0x0000}};
    for (auto c : cases) {
        SCOPED_TRACE(c.number * 0x10000 + c.ax);
        set_reg(AX, c.ax);
        set_reg(DX, 'Q');
        EXPECT_EQ(call(c.number), "");
        EXPECT_EQ(reg(AX), 1);
        EXPECT_EQ(reg(CARRY), 1);
        EXPECT_EQ(reg(FLAGS) & 1, 1);
    }
}

TEST_F(MachineOps, MissingOperandsTouchNothing) {
    m.ds.set_cell(0, 0x2222);
    EXPECT_EQ(run(Op::int86x), -1);
    EXPECT_EQ(t.err.text, "stack underflow\n");
    EXPECT_EQ(m.ds.ucell(0), 0x2222);
}

}  // namespace
}  // namespace wexla::vm
