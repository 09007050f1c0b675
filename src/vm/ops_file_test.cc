// Tests of the file instructions: modes, DOS text mode, indicators and handles.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "testing/temp_path.h"
#include "testing/test_machine.h"
#include "vm/engine.h"
#include "vm/opcodes.h"

namespace wexla::vm {
namespace {

// Runs the file instructions on a test machine and checks both the value left in register A and
// the bytes that reach the disk. Names, modes and text are first stored at fixed data-space
// addresses, whose addresses then go in as operands; fgets delivers its lines at kBuf. Each test
// has its own machine and temporary directory. Written files are compared after fclose or after
// the machine is gone, since the streams are buffered.
constexpr Addr kName = 0x6000;
constexpr Addr kMode = 0x6100;
constexpr Addr kText = 0x6200;
constexpr Addr kBuf = 0x6400;

struct FileOps : ::testing::Test {
    // Held by pointer so that a test can destroy the machine early and still look at the files it
    // left behind.
    std::unique_ptr<fake::TestMachine> t = std::make_unique<fake::TestMachine>();
    std::string dir;
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/wexla_file_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        // The machine goes first, so that its streams are closed before the directory is removed.
        t.reset();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    std::string path(const char* name) { return dir + "/" + name; }

    // Gives register A after the instruction. One that does not set A, such as fclose, therefore
    // returns its own first operand.
    int run(Op op, int a, int b = 0) { return t->op_a(op, a, b); }
    int open(const std::string& file, const char* mode) {
        t->m.ds.store_string(kName, file);
        t->m.ds.store_string(kMode, mode);
        return run(Op::fopen_, kName, kMode);
    }
    void puts(int h, const std::string& s) {
        t->m.ds.store_string(kText, s);
        run(Op::fputs_, kText, h);
    }
    /// Reads with fgetc to the end, then gives the bytes.
    std::string read_all(int h) {
        std::string s;
        // c is an int because fgetc gives 0 to 255 for bytes: 0xFF arrives as 255 and is not taken
        // for the -1 that ends the loop.
        for (int c; (c = run(Op::fgetc_, h)) != -1;) s += static_cast<char>(c);
        return s;
    }
};

TEST_F(FileOps, TextModeWritesCrLfAndBinaryModePassesBytes) {
    int h = open(path("t.txt"), "w");
    ASSERT_NE(h, 0);
    puts(h, "one\ntwo\n");
    run(Op::fputc_, '\n', h);
    run(Op::fclose_, h);
    EXPECT_EQ(fake::read_file(path("t.txt")), "one\r\ntwo\r\n\r\n");

    h = open(path("b.bin"), "wb");
    puts(h, "one\ntwo\n");
    run(Op::fputc_, 0x100 + 'x', h);  // the low byte
    run(Op::fclose_, h);
    EXPECT_EQ(fake::read_file(path("b.bin")), "one\ntwo\nx");
}

TEST_F(FileOps, TextModeReadDropsCrAndEndsAtCtrlZ) {
    // The literal is split after \x1a because the a and f of the next word are hex digits and
    // would be read as part of the escape.
    fake::write_file(path("d.txt"), std::string("a\r\nb\r\n\x1a"
                                                "after",
                                                11));
    int h = open(path("d.txt"), "r");
    ASSERT_NE(h, 0);
    EXPECT_EQ(run(Op::feof_, h), 0);
    EXPECT_EQ(read_all(h), "a\nb\n");
    // The 32 comes from the ended flag that Ctrl-Z set; the stdio stream itself still has unread
    // bytes.
    EXPECT_EQ(run(Op::feof_, h), 32);
    EXPECT_EQ(run(Op::fgetc_, h), -1);  // stays ended
    EXPECT_EQ(run(Op::ferror_, h), 0);
    run(Op::fclose_, h);

    h = open(path("d.txt"), "rb");
    EXPECT_EQ(read_all(h), std::string("a\r\nb\r\n\x1a"
                                       "after",
                                       11));
    EXPECT_EQ(run(Op::feof_, h), 32);
}

TEST_F(FileOps, EndIndicatorOnlyAfterAReadMetTheEnd) {
    fake::write_file(path("x"), "xy");
    int h = open(path("x"), "r");
    EXPECT_EQ(run(Op::fgetc_, h), 'x');
    EXPECT_EQ(run(Op::fgetc_, h), 'y');
    // Both bytes are consumed, but stdio sets its indicator only when a read runs into the end.
    EXPECT_EQ(run(Op::feof_, h), 0);
    EXPECT_EQ(run(Op::fgetc_, h), -1);
    EXPECT_EQ(run(Op::feof_, h), 32);
}

TEST_F(FileOps, FgetsReadsLinesUpTo255Bytes) {
    // 300 bytes exceed the limit of 255, so the line comes back in two pieces: 255 bytes without a
    // newline, then the other 45 with it.
    std::string longline(300, 'q');
    fake::write_file(path("l.txt"), "first\r\nsecond\n" + longline + "\nlast");
    int h = open(path("l.txt"), "rt");
    ASSERT_NE(h, 0);
    struct Case {
        std::string want;
    } cases[] = {{"first\n"},
                 {"second\n"},
                 {std::string(255, 'q')},
                 {std::string(45, 'q') + "\n"},
                 {"last"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(run(Op::fgets_, kBuf, h), kBuf);
        EXPECT_EQ(t->m.ds.c_string(kBuf), c.want);
    }
    // An fgets that reads nothing returns before it stores the NUL, so the old string must
    // survive.
    t->m.ds.store_string(kBuf, "kept");
    EXPECT_EQ(run(Op::fgets_, kBuf, h), 0);
    EXPECT_EQ(t->m.ds.c_string(kBuf), "kept");
}

TEST_F(FileOps, FgetsNeverWritesPastTheEndOfTheSpace) {
    fake::write_file(path("l.txt"), "abcdefgh\n");
    int h = open(path("l.txt"), "r");
    // A marker at address 0, where a 16-bit address that ran past 0xFFFF would wrap to.
    t->m.ds.set_byte(0, 0x77);
    // From 0xFFFC there is room for 0x10000 - 1 - 0xFFFC = 3 bytes, so "abc" fills 0xFFFC to
    // 0xFFFE and the NUL takes 0xFFFF.
    EXPECT_EQ(static_cast<Addr>(run(Op::fgets_, 0xFFFC, h)), 0xFFFC);
    EXPECT_EQ(t->m.ds.c_string(0xFFFC), "abc");
    EXPECT_EQ(t->m.ds.byte(0xFFFF), 0);
    EXPECT_EQ(t->m.ds.byte(0), 0x77);
    EXPECT_EQ(run(Op::fgetc_, h), 'd');  // the rest stays in the file
}

TEST_F(FileOps, ModeStrings) {
    fake::write_file(path("m"), "data");
    struct Case {
        const char* mode;
        bool opens;
    } cases[] = {{"r", true},   {"rb", true},  {"rt", true},  {"r+", true},   {"r+b", true},
                 {"rb+", true}, {"w+t", true}, {"a", true},   {"ab+", true},  {"", false},
                 {"x", false},  {"R", false},  {"rr", false}, {"r++", false}, {"rbt", false},
                 {"rw", false}, {"+r", false}, {"bw", false}};
    // The refused modes break one rule each: a wrong first letter ("bw"), a second plus ("r++"), a
    // second kind ("rbt") or a letter not allowed after the first ("rw").
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // "w" modes empty the file; reading modes need it to exist.
        fake::write_file(path("m"), "data");
        int h = open(path("m"), c.mode);
        EXPECT_EQ(h != 0, c.opens);
        if (h) run(Op::fclose_, h);
    }
    EXPECT_EQ(open(path("missing"), "r"), 0);
    EXPECT_EQ(open(dir, "r"), 0);  // a directory is no file
    EXPECT_EQ(open("", "w"), 0);
}

TEST_F(FileOps, AppendAndUpdateModes) {
    fake::write_file(path("a"), "start\r\n");
    int h = open(path("a"), "a");
    puts(h, "more\n");
    run(Op::fclose_, h);
    EXPECT_EQ(fake::read_file(path("a")), "start\r\nmore\r\n");

    // Update mode: a read, then a write, then a read again, without a positioning word.
    fake::write_file(path("u"), "abcdef");
    h = open(path("u"), "r+b");
    EXPECT_EQ(run(Op::fgetc_, h), 'a');
    // The read left the position at 1. turn() makes the positioning call stdio needs before the
    // write, so X replaces b at offset 1 and the next read gives c from offset 2.
    run(Op::fputc_, 'X', h);
    EXPECT_EQ(run(Op::fgetc_, h), 'c');
    run(Op::fclose_, h);
    EXPECT_EQ(fake::read_file(path("u")), "aXcdef");

    // Writing to a file opened for reading sets its error indicator only.
    h = open(path("u"), "r");
    run(Op::fputc_, 'Y', h);
    EXPECT_EQ(run(Op::ferror_, h), 16);
    run(Op::fclose_, h);
    EXPECT_EQ(fake::read_file(path("u")), "aXcdef");
}

TEST_F(FileOps, ValuesThatAreNoOpenHandleDoNothing) {
    fake::write_file(path("n"), "n");
    int h = open(path("n"), "r");
    ASSERT_EQ(h, 1);  // handles are small numbers from 1
    run(Op::fclose_, h);
    // 0 and the negatives fail the lower bound, 2 and 32767 lie beyond the one slot in the table,
    // and h is in range but its slot is empty.
    for (int bad : {0, h, 2, -1, 32767, -32768}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(run(Op::fgetc_, bad), -1);
        EXPECT_EQ(run(Op::feof_, bad), 0);
        EXPECT_EQ(run(Op::ferror_, bad), 0);
        EXPECT_EQ(run(Op::fgets_, kBuf, bad), 0);
        run(Op::fputc_, 'x', bad);
        puts(bad, "text");
        EXPECT_EQ(run(Op::fclose_, bad), bad);
    }
    // The closed slot is used again.
    EXPECT_EQ(open(path("n"), "r"), 1);
    // Slot 0 is taken again by the line above, so this open appends a second slot; the same file
    // may be open twice.
    EXPECT_EQ(open(path("n"), "r"), 2);
}

TEST_F(FileOps, FilesStillOpenAreClosedWithTheMachine) {
    int h = open(path("late"), "w");
    puts(h, "buffered\n");
    EXPECT_EQ(fake::read_file(path("late")), "");  // still in the stream's buffer
    // Destroying the machine has to close the stream, which writes out the buffered text.
    t.reset();
    EXPECT_EQ(fake::read_file(path("late")), "buffered\r\n");
}

}  // namespace
}  // namespace wexla::vm
