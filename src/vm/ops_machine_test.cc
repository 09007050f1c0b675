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

TEST_F(MachineOps, WriteToAHandleAndTellATerminal) {
    // Handle 1 is the screen, handle 2 the messages; CX bytes, NULs and "$" included.
    m.ds.store_bytes(0x7000, "ab$\0c", 5);
    for (int handle : {1, 2}) {
        SCOPED_TRACE(handle);
        set_reg(AX, 0x4000);
        set_reg(BX, handle);
        set_reg(CX, 5);
        set_reg(DS, 0);
        set_reg(DX, 0x7000);
        std::string out = call(0x21);
        std::string err = t.err.take();
        EXPECT_EQ(handle == 1 ? out : err, std::string("ab$\0c", 5));
        EXPECT_EQ(handle == 1 ? err : out, "");
        EXPECT_EQ(reg(AX), 5);
        EXPECT_EQ(reg(CARRY), 0);
    }
    // Not past the end of the space; no other handle.
    m.ds.fill(0xFFFE, 'y', 2);
    set_reg(AX, 0x4000);
    set_reg(BX, 2);
    set_reg(CX, 10);
    set_reg(DX, 0xFFFE);
    call(0x21);
    EXPECT_EQ(t.err.take(), "yy");
    EXPECT_EQ(reg(AX), 2);
    set_reg(AX, 0x4000);
    set_reg(BX, 3);
    call(0x21);
    EXPECT_EQ(reg(CARRY), 1);

    // Device information: the console device for a terminal, a file for anything else.
    struct Case {
        bool keys, screen, messages;
    } cases[] = {{false, false, false}, {true, false, false}, {false, true, true}};
    for (const Case& c : cases) {
        t.console.terminal = c.keys;
        t.out.terminal = c.screen;
        t.err.terminal = c.messages;
        bool want[] = {c.keys, c.screen, c.messages};
        for (int handle = 0; handle < 3; ++handle) {
            SCOPED_TRACE(testing::Message() << c.keys << c.screen << c.messages << handle);
            set_reg(AX, 0x4400);
            set_reg(BX, handle);
            set_reg(DX, 0x5555);
            call(0x21);
            EXPECT_EQ(reg(DX), want[handle] ? 0x83 : 0);
            EXPECT_EQ(reg(CARRY), 0);
        }
    }
    set_reg(AX, 0x4401);  // only the reading of the information
    set_reg(BX, 0);
    call(0x21);
    EXPECT_EQ(reg(CARRY), 1);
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
