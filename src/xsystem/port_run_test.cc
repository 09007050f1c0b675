// Tests of the transfer words' parts that need no port: the ZMODEM start in the received
// bytes, the program search and the file names given to the program.
#include "xsystem/port_run.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_driver.h"
#include "platform/fake/fake_process.h"
#include "testing/test_machine.h"

namespace wexla::xsystem {
namespace {

TEST(ZmodemStart, FoundInTheStreamAndNowhereElse) {
    struct Case {
        std::string bytes;
        int found;  // starts seen
    } cases[] = {
        {"rz\r**\x18"
         "B00000000000000\r\x8a\x11",
         1},
        {"***\x18"
         "B00",
         1},  // a third '*' still leads the pattern
        {"**\x18"
         "B01",
         0},  // a receiver's ZRINIT, not a send
        {"*\x18"
         "B00",
         0},           // one '*'
        {"**B00", 0},  // no ZDLE
        {"**\x18"
         "B0**\x18"
         "B00",
         1},  // broken, then whole
        {"**\x18"
         "B00**\x18"
         "B00",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        ZmodemStart z;
        int found = 0;
        for (char ch : c.bytes) found += z.feed(static_cast<uint8_t>(ch)) ? 1 : 0;
        EXPECT_EQ(found, c.found);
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
}  // namespace wexla::xsystem
