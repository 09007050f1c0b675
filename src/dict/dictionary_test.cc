// Tests of the bootstrap dictionary's byte layout and of the entry operations.
#include "dict/dictionary.h"

#include <gtest/gtest.h>

#include <functional>

#include "testing/test_machine.h"
#include "vm/layout.h"

namespace wexla::dict {
namespace {

// The tests work on a fresh machine whose bootstrap dictionary is already built, and pin down
// three things: the exact addresses and bytes of that dictionary, the limits that dict_create and
// dict_allot keep at the arena's end, and what dict_find answers as the chain changes. The fixture
// tests move here and last directly to reach the edge cases. The DictIndex tests make their own
// machines and compare dict_find with a plain walk from last along the links. In those, lookups
// come before the changes as well as after, so that an answer remembered from an earlier lookup
// would show up as a mismatch.
struct Dict : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;
};

// A dictionary image holds absolute arena addresses, so every entry of the bootstrap must sit
// exactly where an image written by another build expects it.
TEST_F(Dict, BootstrapEntriesByteForByte) {
    struct Case {
        const char* name;
        int flags, entry, param, value;  // value -1: no cell
    };
    // Oldest first, and each address follows from the one before. The entry code starts at 0x408A;
    // 5 bytes of flags, link and param plus "code" and its NUL put its param at 0x4094. Its body
    // takes 2 bytes, so dictname starts at 0x4096. A data word's body is a single cell, as in
    // 0x40A4 to 0x40A6.
    static const Case kCases[] = {
        {"code", 0, 0x408A, 0x4094, -1},        {"dictname", 1, 0x4096, 0x40A4, 0x028A},
        {"logname", 1, 0x40A6, 0x40B3, 0x018A}, {"prompt", 1, 0x40B5, 0x40C1, 0x008A},
        {"keybind", 1, 0x40C3, 0x40D0, 0x1010}, {"charmap", 1, 0x40D2, 0x40DF, 0x039E},
        {"console", 1, 0x40E1, 0x40EE, 1},      {"comkey", 1, 0x40F0, 0x40FC, 29},
        {"base", 1, 0x40FE, 0x4108, 10},        {"echomode", 1, 0x410A, 0x4118, 1},
        {"editmode", 1, 0x411A, 0x4128, 0},     {"tracemode", 1, 0x412A, 0x4139, 0},
        {"baud", 1, 0x413B, 0x4145, 0},         {"cbaud", 1, 0x4147, 0x4152, 0},
        {"stopbit", 1, 0x4154, 0x4161, 0},      {"parity", 1, 0x4163, 0x416F, 0},
        {"charlen", 1, 0x4171, 0x417E, 0},      {"flow", 1, 0x4180, 0x418A, 0},
        {"dtr", 1, 0x418C, 0x4195, 0},          {"rts", 1, 0x4197, 0x41A0, 0},
        {"uniq?", 1, 0x41A2, 0x41AD, 1},        {"(*BOTTOM*)", 255, 0x41AF, 0x41BF, -1},
    };
    // The oldest entry links to 0, which is what ends a walk of the chain.
    int prev = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dict_find(m, c.name), c.entry);
        EXPECT_EQ(entry_flags(m, c.entry), c.flags);
        EXPECT_EQ(entry_link(m, c.entry), prev);
        EXPECT_EQ(entry_param(m, c.entry), c.param);
        EXPECT_EQ(m.ds.c_string(static_cast<Addr>(c.entry + kNameOffset)), c.name);
        // The entry code has a body of opcodes and the marker has no body at all, so neither has a
        // cell to compare.
        if (c.value >= 0) {
            EXPECT_EQ(m.ds.ucell(static_cast<Addr>(c.param)), c.value);
        }
        prev = c.entry;
    }
    EXPECT_EQ(m.ds.byte(0x4094), 59);  // code
    EXPECT_EQ(m.ds.byte(0x4095), 49);  // exit
    EXPECT_EQ(m.ctx.origin, 0x408A);
    EXPECT_EQ(m.ctx.last, 0x41AF);
    // The marker has no body, so here equals its param. dump_image starts copying at that param
    // and load_image stores at here, so the two must agree for an image to fit back in place.
    EXPECT_EQ(m.ctx.here, 0x41BF);
    EXPECT_EQ(m.ctx.editmode_cell, 0x4128);
    EXPECT_EQ(m.ctx.file, nullptr);
}

TEST_F(Dict, BootstrapBuffersAndTables) {
    // The addresses in this test are the values held by the prompt, logname, dictname, charmap and
    // keybind cells in the table above.
    EXPECT_EQ(m.ds.c_string(0x008A), ":");
    EXPECT_EQ(m.ds.c_string(0x018A), "");
    EXPECT_EQ(m.ds.c_string(0x028A), "wexla.dic");
    EXPECT_EQ(m.ds.byte(0x039E), 0);
    for (int i = 1; i < 256; ++i) EXPECT_EQ(m.ds.byte(static_cast<Addr>(0x039E + i)), 1) << i;
    static const int kKeybind[32] = {255, 5,   255, 255, 2,   9,   6,   3,   4,   255, 255,
                                     7,   255, 0,   255, 255, 255, 255, 255, 1,   255, 8,
                                     255, 255, 10,  255, 255, 255, 255, 255, 255, 255};
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(m.ds.byte(static_cast<Addr>(0x1010 + i)), kKeybind[i]) << i;
}

// The arena ends at 0xC08A and here must stay below it, so 0xC000 + 0x89 = 0xC089 is the highest
// value here can take. One byte more is refused with a message and leaves here alone.
TEST_F(Dict, AllotReachesTheLastArenaByteAndNoFurther) {
    m.ctx.here = 0xC000;
    EXPECT_EQ(dict_allot(m, 0x89), 0);
    EXPECT_EQ(m.ctx.here, 0xC089);
    EXPECT_EQ(dict_allot(m, 1), -1);
    EXPECT_EQ(t.err.text, "wexla: dictionary overflow\n");
    EXPECT_EQ(m.ctx.here, 0xC089);
    // 0xC089 - 0x7FFF = 0x408A, the address of the very first entry, so the lower bound itself is
    // still accepted.
    EXPECT_EQ(dict_allot(m, -0x7FFF), 0);  // back down inside the arena
    EXPECT_EQ(m.ctx.here, 0x408A);
}

TEST_F(Dict, RedefinitionHidesAndForgetRevealsTheOlder) {
    Addr older = dict_create(m, kDataWord, "x");
    Addr newer = dict_create(m, kCodeWord, "x");
    EXPECT_EQ(dict_find(m, "x"), newer);
    // Names compare byte for byte, so case matters in both directions.
    EXPECT_EQ(dict_find(m, "X"), 0);
    EXPECT_EQ(dict_find(m, "Base"), 0);
    EXPECT_EQ(dict_forget_to(m, "x"), 0);
    // Forgetting gives back the space from the removed entry's own address, not from its body.
    EXPECT_EQ(m.ctx.here, newer);
    EXPECT_EQ(m.ctx.last, older);
    EXPECT_EQ(dict_find(m, "x"), older);
    EXPECT_EQ(dict_forget_to(m, "nosuch"), -1);
    EXPECT_EQ(m.ctx.last, older);
    // Forgetting a bootstrap name takes the marker with it.
    EXPECT_EQ(dict_forget_to(m, "uniq?"), 0);
    // The marker at 0x41AF is newer than uniq? at 0x41A2, so it goes too, and last falls back to
    // rts at 0x4197. Without the marker dump_image refuses to write an image.
    EXPECT_EQ(m.ctx.here, 0x41A2);
    EXPECT_EQ(m.ctx.last, 0x4197);
    EXPECT_EQ(dict_find(m, "(*BOTTOM*)"), 0);
}

TEST_F(Dict, EntryThatWouldCrossTheArenaEndIsRefused) {
    m.ctx.here = 0xC080;
    Addr last = m.ctx.last;
    // 0xC080 + 5 + 4 letters + NUL = 0xC08A, which is the arena's end and so one too many. The
    // three-letter name below gives 0xC089 and just fits.
    EXPECT_EQ(dict_create(m, kCodeWord, "abcd"), 0);  // param would be 0xC08A
    EXPECT_EQ(t.err.text, "wexla: dictionary overflow\n");
    EXPECT_EQ(m.ctx.here, 0xC080);
    EXPECT_EQ(m.ctx.last, last);
    EXPECT_EQ(m.ds.byte(0xC08A), 0);
    EXPECT_EQ(dict_create(m, kCodeWord, "abc"), 0xC080);
    EXPECT_EQ(m.ctx.here, 0xC089);
}

// Lookups are served from an index of the names; every way a script can change what a walk
// of the chain would find (bytes of a name, a link, last, a copy of the space, an entry
// outside the arena) must show in the next lookup, which is checked against a plain walk.
TEST(DictIndex, LookupsFollowWhatScriptsWriteIntoTheChain) {
    // The reference answer, read from the space with no index. The budget is for the case that
    // turns the links into a cycle: an address has 16 bits, so 100000 steps pass every entry a
    // cycle can hold before giving up with 0.
    auto walk = [](const Machine& m, const char* name) {
        int budget = 100000;
        for (Addr e = m.ctx.last; e != 0 && budget-- > 0; e = entry_link(m, e))
            if (m.ds.c_string(static_cast<Addr>(e + kNameOffset)) == name) return e;
        return Addr{0};
    };
    struct Case {
        const char* what;
        std::function<void(Machine&, Addr older, Addr newer)> change;
    };
    // Both entries are named twin and the newer hides the older, so a change to the newer one must
    // also uncover the older. With the first byte set to 'z', zwin finds newer and twin finds
    // older. Writing 'e' as a cell over the NUL makes the name twine, ended by the cell's high
    // byte of 0.
    const Case kCases[] = {
        {"a byte of a name", [](Machine& m, Addr, Addr n) { m.ds.set_byte(n + kNameOffset, 'z'); }},
        {"a name stored over",
         [](Machine& m, Addr, Addr n) { m.ds.store_string(n + kNameOffset, "base"); }},
        {"a name filled over",
         [](Machine& m, Addr o, Addr) { m.ds.fill(o + kNameOffset, 'q', 2); }},
        {"a cell over the end of a name and the byte after it",
         [](Machine& m, Addr, Addr n) { m.ds.set_cell(n + kNameOffset + 4, 'e'); }},
        {"a cell over the flags and the low byte of the link",
         [](Machine& m, Addr, Addr n) { m.ds.set_cell(n, 0x0100); }},
        {"bytes copied over a name",
         [](Machine& m, Addr o, Addr) { m.ds.store_bytes(o + kNameOffset, "dtr", 4); }},
        {"a link cut", [](Machine& m, Addr, Addr n) { m.ds.set_cell(n + kLinkOffset, 0); }},
        {"a link made a cycle",
         [](Machine& m, Addr o, Addr n) { m.ds.set_cell(o + kLinkOffset, n); }},
        {"last moved back", [](Machine& m, Addr o, Addr) { m.ctx.last = o; }},
        {"an entry made by hand on top",
         [](Machine& m, Addr, Addr) {
             // here is not moved past this entry, so the dict_create at the end of the loop below
             // writes over it while last still points to it.
             Addr e = m.ctx.here;
             m.ds.set_cell(e + kLinkOffset, m.ctx.last);
             m.ds.store_string(e + kNameOffset, "twin");
             m.ctx.last = e;
         }},
        {"a link to an entry outside the arena, renamed later",
         [](Machine& m, Addr o, Addr) {
             // The address 0x1000 lies below the arena, which starts at 0x408A. Its link of 0 ends
             // the chain there, cutting off the bootstrap entries.
             m.ds.set_cell(0x1000 + kLinkOffset, 0);
             m.ds.store_string(0x1000 + kNameOffset, "low");
             m.ds.set_cell(o + kLinkOffset, 0x1000);
             // This lookup has to come before the rename, so that the old name has been seen when
             // low becomes tow.
             EXPECT_EQ(dict_find(m, "low"), 0x1000);
             m.ds.set_byte(0x1000 + kNameOffset, 't');
         }},
        {"the space copied from another",
         [](Machine& m, Addr, Addr) {
             // Only the space and last are taken over. here stays past both twin entries, so the
             // next dict_create does not write over fresh.
             fake::TestMachine other;
             dict_create(other.m, kCodeWord, "fresh");
             m.ds = other.m.ds;
             m.ctx.last = other.m.ctx.last;
         }},
    };
    // Holds names from before and after the changes, so that both a stale hit and a missed new
    // name are noticed.
    const char* kNames[] = {"twin", "zwin", "base",  "dtr",  "qwin",  "bqse",
                            "low",  "tow",  "fresh", "baud", "twine", ""};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        fake::TestMachine t;
        Machine& m = t.m;
        Addr older = dict_create(m, kCodeWord, "twin");
        // Lookups before the change give the index something that can go stale.
        for (const char* name : kNames) EXPECT_EQ(dict_find(m, name), walk(m, name)) << name;
        Addr newer = dict_create(m, kCodeWord, "twin");
        EXPECT_EQ(dict_find(m, "twin"), newer);
        c.change(m, older, newer);
        for (const char* name : kNames) EXPECT_EQ(dict_find(m, name), walk(m, name)) << name;
        // and once more after a new entry on top
        Addr top = dict_create(m, kCodeWord, "base");
        EXPECT_EQ(dict_find(m, "base"), top);
        for (const char* name : kNames) EXPECT_EQ(dict_find(m, name), walk(m, name)) << name;
    }
}

// The index grows as the chain does, and each name stays its newest entry through the
// growth, through entries added on top a few at a time and through a forget.
TEST(DictIndex, ManyNamesGrowTheIndexAndStayExact) {
    fake::TestMachine t;
    Machine& m = t.m;
    // No step budget is needed here: entries are only made and forgotten in the regular way, so
    // the links always reach 0.
    auto walk = [&](const std::string& name) {
        for (Addr e = m.ctx.last; e != 0; e = entry_link(m, e))
            if (m.ds.c_string(static_cast<Addr>(e + kNameOffset)) == name) return e;
        return Addr{0};
    };
    // Goes one past upto, so that a name not yet defined is asked for as well and must give 0.
    auto check_all = [&](int upto) {
        for (int i = 0; i <= upto + 1; ++i) {
            std::string name = "w" + std::to_string(i);
            ASSERT_EQ(dict_find(m, name), walk(name)) << name;
        }
    };
    Addr mark = 0;
    for (int i = 0; i < 1500; ++i) {
        dict_create(m, kCodeWord, "w" + std::to_string(i));
        // At i = 14 this defines w7 again, so w7 must now find the newer of its two entries.
        if (i % 7 == 0) dict_create(m, kCodeWord, "w" + std::to_string(i / 2));  // shadows
        // w1000 is never redefined, since i / 2 stays below 750, so this is still its address when
        // it is forgotten below.
        if (i == 1000) mark = dict_find(m, "w1000");
        if (i % 97 == 0) check_all(i);  // a lookup between the definitions
    }
    check_all(1500);
    ASSERT_EQ(dict_forget_to(m, "w1000"), 0);
    EXPECT_EQ(m.ctx.here, mark);
    // Entries made after w1000 are gone, redefinitions included: w500 was defined again at i =
    // 1001 and must now find its entry from i = 500.
    check_all(1500);
    EXPECT_EQ(dict_find(m, "w1200"), 0);
}

}  // namespace
}  // namespace wexla::dict
