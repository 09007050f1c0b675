// Tests of the transfer words' parts that need no port: the ZMODEM start in the received
// bytes, the program search and the file names given to the program.
#include "comm/transfer.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_driver.h"
#include "platform/fake/fake_process.h"
#include "testing/test_machine.h"

namespace wexla::comm {
namespace {

// A sender's whole request, as sz sends it.
const std::string kRequest =
    "**\x18"
    "B00000000000000";

TEST(ZmodemStart, OnlyAWholeRequestWithItsCheckStartsAReceive) {
    struct Case {
        std::string bytes;
        int found;  // requests seen
    } cases[] = {
        {"rz\r" + kRequest + "\r\x8a\x11", 1},
        {"*" + kRequest, 1},  // a third '*' still leads the header
        {"**\x18"
         "B0000000003"
         "3063",
         1},  // flags set, and their check
        {"**\x18"
         "B0000000003"
         "3064",
         0},  // a wrong check
        {"**\x18"
         "B000000000000",
         0},  // cut short
        {"**\x18"
         "B00 and then some text\n",
         0},  // the first bytes quoted
        {"**\x18"
         "B0100000023be50",
         0},  // a receiver's ZRINIT, not a send
        {"**\x18"
         "B0100000023BE50",
         0},
        {"*\x18"
         "B00000000000000",
         0},                       // one '*'
        {"**B00000000000000", 0},  // no ZDLE
        {"**\x18"
         "B000**\x18"
         "B00000000000000",
         1},  // broken, then whole
        {kRequest + kRequest, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        ZmodemStart z;
        int found = 0;
        for (char ch : c.bytes) found += z.feed(static_cast<uint8_t>(ch)) ? 1 : 0;
        EXPECT_EQ(found, c.found);
    }
}

TEST(ZmodemHeaderSeen, AnyHeaderStartEvenAcrossPieces) {
    struct Case {
        std::vector<std::string> pieces;
        bool seen;
    } cases[] = {
        {{"\r\x8a\x11*\x18"
          "C\x04"},
         true},  // a 32-bit binary header (ZFILE)
        {{"*\x18", "A"}, true},
        {{"*", "\x18", "B"}, true},
        {{"text, then *\x18"
          "D and *B"},
         false},
        {{"\x18"
          "A*A"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.pieces));
        ZmodemHeaderSeen h;
        bool seen = false;
        for (const std::string& p : c.pieces)
            seen = h.feed(reinterpret_cast<const uint8_t*>(p.data()), p.size()) || seen;
        EXPECT_EQ(seen, c.seen);
    }
}

// The sender's last words: its ZFIN header, then "OO" once the receiver has answered it.
const std::string kFin =
    "**\x18"
    "B0800000000022d\r\x8a";

TEST(ZmodemEnd, TheSessionEndsAtTheOOAfterTheSendersZfin) {
    struct Case {
        std::vector<std::string> pieces;
        int piece;     // the piece the end is in, -1 for none
        size_t taken;  // bytes of it up to the end
    } cases[] = {
        {{kFin + "OO$ "}, 0, kFin.size() + 2},
        {{kFin + "O", "O\r\n$ "}, 1, 1},
        {{kFin, "", "OOOO"}, 2, 2},
        {{"OO" + kFin + "\x11OO"}, 0, 2 + kFin.size() + 3},
        {{"file data OO, then " + kFin + "O.O"}, -1, 0},  // "OO" in the data; no second O
        {{"**\x18"
          "B0800000000022e\r\x8aOO"},
         -1,
         0},  // a wrong check
        {{"**\x18\x58"
          "B0800000000022dOO"},
         -1,
         0},                                // a quoted header inside file data
        {{kFin + kRequest + "OO"}, -1, 0},  // a new session began
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.pieces));
        ZmodemEnd end;
        int piece = -1;
        size_t taken = 0;
        for (size_t i = 0; i < c.pieces.size() && piece < 0; ++i)
            if (end.feed(reinterpret_cast<const uint8_t*>(c.pieces[i].data()), c.pieces[i].size(),
                         &taken))
                piece = static_cast<int>(i);
        EXPECT_EQ(piece, c.piece);
        if (piece >= 0) {
            EXPECT_EQ(taken, c.taken);
        }
    }
}

struct TransferNames : ::testing::Test {
    void SetUp() override {
        t.m.proc = &proc;
        proc.environment["PATH"] = "/d1::/d2";
        proc.add_file("my file.bin");
        proc.add_file("a");
    }
    fake::TestMachine t;
    fake::FakeProcessRunner proc;
};

TEST_F(TransferNames, ProgramFoundAlongPathButNeverInTheCurrentDirectory) {
    proc.add_program("sz");  // in the current directory: an empty PATH element does not count
    proc.add_program("/d2/sz");
    EXPECT_EQ(find_on_path(t.m, "sz"), "/d2/sz");
    EXPECT_EQ(proc.probes, (std::vector<std::string>{"/d1/sz", "/d2/sz"}));
    EXPECT_EQ(find_on_path(t.m, "rz"), "");
}

TEST_F(TransferNames, WholeTextWhenItNamesAFileElseSplitAtBlanks) {
    struct Case {
        std::string text;
        std::vector<std::string> names;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"my file.bin", {"my file.bin"}},
        {"a b", {"a", "b"}},
        {"\"x y\" z", {"x y", "z"}},
        {"-rf", {"-rf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(transfer_names(t.m, c.text), c.names);
    }
}

TEST_F(TransferNames, NamesGoAsArgumentsAfterTheEndOfOptionsAndTheResultComesBack) {
    fake::FakeDriver driver{&t.clock};
    t.m.driver = &driver;
    proc.add_program("/d1/sz");
    proc.add_program("/d2/rz");
    proc.results["/d1/sz"] = 3;
    EXPECT_EQ(run_transfer(t.m, "sz", "-rf \"x y\""), 3);
    EXPECT_EQ(run_transfer(t.m, "rz", ""), 0);
    ASSERT_EQ(proc.runs.size(), 2u);
    EXPECT_EQ(proc.runs[0].path, "/d1/sz");
    EXPECT_EQ(proc.runs[0].argv, (std::vector<std::string>{"sz", "--", "-rf", "x y"}));
    EXPECT_EQ(proc.runs[0].in, "<port>");
    EXPECT_EQ(proc.runs[1].argv, (std::vector<std::string>{"rz"}));
    EXPECT_EQ(t.err.text, "");
}

TEST_F(TransferNames, MissingProgramIsNamedAndNothingRuns) {
    EXPECT_EQ(run_transfer(t.m, "sz", "a"), -1);
    EXPECT_EQ(t.err.text, "sz: not found; install lrzsz\n");
    EXPECT_TRUE(proc.runs.empty());
}

}  // namespace
}  // namespace wexla::comm
