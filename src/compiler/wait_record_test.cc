// Tests of mk_waittbl: the table it fills from the compile-time records, and its refusals.
#include "compiler/wait_record.h"

#include <gtest/gtest.h>

#include "testing/test_machine.h"
#include "vm/stack.h"

namespace wexla::vm {
namespace {

// Lowest address a jump slot may have when a test passes kBody. With d at 0x5100 the highest is
// 0x50FE, because mk_waittbl refuses a slot s when s + 2 > d.
constexpr Addr kBody = 0x5000;
constexpr Addr kWait = 0x5100;  // D: where wait is about to be written

struct MkWaittbl : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;
    uint8_t table[kMaxWaitTableSize + 8] = {};

    // Pushes left to right, so the last cell is popped first. A record is therefore spelled jump
    // slot, target, then its value if it has one, and the marker last.
    void rpush(std::initializer_list<int> cells) {
        for (int c : cells) return_push(m, static_cast<Cell>(c));
    }
    void open_switch() { rpush({kBody + 1, kBody + 3, kSwitchMarker}); }
    // Table fields by their offsets in the record (the table has no wait cell).
    int t16(int off) const {
        const uint8_t* p = table + off - kWaitTableOffset;
        return p[0] | p[1] << 8;
    }
    // The top byte is shifted as unsigned because shifting it into the sign bit of an int would
    // overflow. Bytes FB FF FF FF read back as -5.
    int32_t t32(int off) const {
        const uint8_t* p = table + off - kWaitTableOffset;
        return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 |
                                    static_cast<uint32_t>(p[3]) << 24);
    }
    int cases() const { return table[kWaitCaseCount - kWaitTableOffset]; }
};

TEST_F(MkWaittbl, RecordLayoutOffsets) {
    EXPECT_EQ(wait_case_target(0), 11);
    EXPECT_EQ(wait_case_pattern(0), 13);
    // Each case adds four bytes: 11 + 4 * 19 = 87 for the last target, and 11 + 4 * 2 = 19 for a
    // record of two cases.
    EXPECT_EQ(wait_case_target(19), 87);
    EXPECT_EQ(kMaxWaitTableSize, 89);
    EXPECT_EQ(wait_record_size(2), 19);
}

TEST_F(MkWaittbl, SwitchAloneGivesEmptyTableAndLeavesOperandSlots) {
    // Non-zero filler, so the zeros checked below must come from mk_waittbl and not from the
    // fixture's initializer.
    std::fill(std::begin(table), std::end(table), 0xAA);
    open_switch();
    EXPECT_EQ(mk_waittbl(m, table, kWait), 0);
    for (int i = 0; i < wait_table_size(0); ++i) EXPECT_EQ(table[i], 0) << i;
    ASSERT_EQ(return_depth(m), 2);
    EXPECT_EQ(return_pop(m), kBody + 3);
    EXPECT_EQ(return_pop(m), kBody + 1);
    EXPECT_EQ(t.err.text, "");
}

// Records are popped last source first. Timeout and kbhit have one field each, which every earlier
// source record overwrites, so the first in the source remains. Cases append instead, so the last
// one in the source gets index 0.
TEST_F(MkWaittbl, CasesInReverseSourceOrderFirstTimeoutAndKbhitWin) {
    open_switch();
    // Source order: case a, timeout -5, case b, kbhit, timeout 9, case c, kbhit.
    rpush({0x5006, 0x5008, 0x6000, kCaseMarker});
    rpush({0x5010, 0x5012, -5, kTimeoutMarker});
    rpush({0x5020, 0x5022, 0x6002, kCaseMarker});
    rpush({0x5030, 0x5032, kKbhitMarker});
    rpush({0x5040, 0x5042, 9, kTimeoutMarker});
    rpush({0x5050, 0x5052, 0x6004, kCaseMarker});
    rpush({0x5060, 0x5062, kKbhitMarker});
    ASSERT_EQ(mk_waittbl(m, table, kWait), 0);
    EXPECT_EQ(return_depth(m), 2);
    EXPECT_EQ(t32(kWaitTimeout), -5);
    EXPECT_EQ(t16(kWaitTimeoutTarget), 0x5012);
    EXPECT_EQ(t16(kWaitKeyTarget), 0x5032);
    ASSERT_EQ(cases(), 3);
    struct Case {
        int k, target, pattern;
    } want[] = {{0, 0x5052, 0x6004}, {1, 0x5022, 0x6002}, {2, 0x5008, 0x6000}};
    for (auto w : want) {
        SCOPED_TRACE(w.k);
        EXPECT_EQ(t16(wait_case_target(w.k)), w.target);
        EXPECT_EQ(t16(wait_case_pattern(w.k)), w.pattern);
    }
    // Every piece's leading jump goes to wait, the overridden ones too.
    for (Addr slot : {0x5006, 0x5010, 0x5020, 0x5030, 0x5040, 0x5050, 0x5060})
        EXPECT_EQ(m.ds.ucell(slot), kWait) << std::hex << slot;
}

TEST_F(MkWaittbl, FirstHangupWinsAndItsSlotsArePatched) {
    open_switch();
    // Source order: hangup, case a, hangup.
    rpush({0x5006, 0x5008, kHangupMarker});
    rpush({0x5010, 0x5012, 0x6000, kCaseMarker});
    rpush({0x5020, 0x5022, kHangupMarker});
    Addr hangup = 0xFFFF;
    ASSERT_EQ(mk_waittbl(m, table, kWait, kBody, &hangup), 0);
    EXPECT_EQ(hangup, 0x5008);
    EXPECT_EQ(cases(), 1);
    for (Addr slot : {0x5006, 0x5010, 0x5020}) EXPECT_EQ(m.ds.ucell(slot), kWait);
    EXPECT_EQ(return_depth(m), 2);

    // A construct without one reports 0; a caller that takes no hangup refuses the record.
    clear_stacks(m);
    open_switch();
    // hangup still holds 0x5008 from the first call, so reading 0 afterwards shows that the call
    // itself resets it.
    ASSERT_EQ(mk_waittbl(m, table, kWait, kBody, &hangup), 0);
    EXPECT_EQ(hangup, 0);
    clear_stacks(m);
    open_switch();
    rpush({0x5006, 0x5008, kHangupMarker});
    EXPECT_EQ(mk_waittbl(m, table, kWait, kBody), -1);
    EXPECT_EQ(t.err.text, "mk_waittbl: internal error\n");
}

TEST_F(MkWaittbl, TwentyCasesFitTheTwentyFirstIsRefused) {
    open_switch();
    // The slots run from 0x5006 to 0x5006 + 4 * 19 = 0x5052, all below kWait. The case pushed
    // first is popped last, so pattern 0x6000 ends up at index 19.
    for (int k = 0; k < 20; ++k) rpush({0x5006 + 4 * k, 0x5008, 0x6000 + k, kCaseMarker});
    EXPECT_EQ(mk_waittbl(m, table, kWait), 0);
    EXPECT_EQ(cases(), 20);
    EXPECT_EQ(t16(wait_case_pattern(19)), 0x6000);
    open_switch();
    // The 21st marker is popped when 20 cases are already stored, so the call fails before
    // reaching the switch marker.
    for (int k = 0; k < 21; ++k) rpush({0x5006, 0x5008, 0x6000, kCaseMarker});
    EXPECT_EQ(mk_waittbl(m, table, kWait), -1);
    EXPECT_EQ(t.err.text, "wait: too many cases\n");
}

TEST_F(MkWaittbl, StrayValuesAreInternalErrors) {
    struct Case {
        const char* what;
        std::initializer_list<int> cells;
        // True where the pops run past the bottom of the stack, which leaves kReturnUnderflow
        // pending beside the message.
        bool underflow;
    } cases[] = {
        {"empty return stack", {}, true},
        {"if slot where a marker belongs", {kBody + 1, kBody + 3, kSwitchMarker, 0x5005}, false},
        {"record cut short", {kTimeoutMarker}, true},
        {"jump slot past wait",
         {kBody + 1, kBody + 3, kSwitchMarker, kWait, 0x5000, kKbhitMarker},
         false},
        {"jump slot before the body", {0x10, 0x5000, kKbhitMarker}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clear_stacks(m);
        // A fault left pending by an earlier row would make every patch fail, and the slot range
        // checks would no longer be what is tested.
        set_vm_error(m, 0);
        t.err.text.clear();
        // A copy taken before the pushes, since the return stack itself lies in the data space.
        DataSpace before = m.ds;
        rpush(c.cells);
        EXPECT_EQ(mk_waittbl(m, table, kWait, kBody), -1);
        EXPECT_EQ(t.err.text, "mk_waittbl: internal error\n");
        EXPECT_EQ(vm_error(m) == kReturnUnderflow, c.underflow);
        // Nothing outside the return stack was patched.
        for (int a = 0; a < 0x10000; ++a) {
            // Pushes and pops change the stack area, the depth and, on underflow, the error code,
            // so these are left out of the comparison.
            bool stack_state = (a >= layout::kReturnStack && a < layout::kDataStack) ||
                               a == layout::kVmError || a == layout::kReturnDepth;
            if (!stack_state) {
                // ASSERT ends the test at the first changed byte, where EXPECT could report
                // thousands.
                ASSERT_EQ(m.ds.byte(static_cast<Addr>(a)), before.byte(static_cast<Addr>(a)))
                    << std::hex << a;
            }
        }
    }
}

}  // namespace
}  // namespace wexla::vm
