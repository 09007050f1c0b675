// Tests of the display of received text: the stamp formats, the maps, and what the screen and
// the capture log receive through the receive step for each setting.
#include "comm/display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "comm/terminal.h"
#include "platform/fake/fake_driver.h"
#include "platform/fake/string_output.h"
#include "testing/test_machine.h"
#include "vm/engine.h"
#include "vm/stack.h"

namespace wexla::comm {
namespace {

using namespace layout;

// The seconds are the elapsed milliseconds divided by 1000 and the fraction is the remainder, so
// 9999999 gives 9999 and 999. The four digits are a minimum width, which is why 10000000 prints as
// 10000.000 instead of being cut. Modes 0, 5 and -1 take the default branch and give an empty
// stamp.
TEST(Display, StampFormats) {
    LocalTime t{2026, 3, 7, 9, 5, 4, 21};
    struct Case {
        int mode;
        int64_t elapsed_ms;
        const char* stamp;
    } cases[] = {
        {1, 0, "09:05:04.021 "},
        {2, 0, "+0000.000 "},
        {2, 1500, "+0001.500 "},
        {3, 9999999, "+9999.999 "},
        {3, 10000000, "+10000.000 "},  // the seconds take more digits when they need them
        {2, -5, "+0000.000 "},         // never a minus
        {4, 0, "2026-03-07T09:05:04.021 "},
        {0, 0, ""},
        {5, 0, ""},
        {-1, 0, ""},
    };
    for (const Case& c : cases) {
        // Only the mode is traced; rows that share a mode are told apart by the two strings a
        // failure prints.
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(format_stamp(c.mode, t, c.elapsed_ms), c.stamp);
    }
}

// The rows with several bits set fix the precedence inside map_byte: its tests run from drop to CR
// LF to the single byte and return at the first match, so reordering them would break these rows.
TEST(Display, MapsByBit) {
    struct Case {
        int bits;
        bool keys;
        uint8_t in;
        std::string out;
    } cases[] = {
        {0, false, '\r', "\r"},
        {0, false, 'a', "a"},
        {kMapCrCrlf, false, '\r', "\r\n"},
        {kMapLfCrlf, false, '\n', "\r\n"},
        {kMapLfCrlf, false, '\r', "\r"},
        {kMapDropCr, false, '\r', ""},
        {kMapDropLf, false, '\n', ""},
        {kMapCrLf, false, '\r', "\n"},
        {kMapLfCr, false, '\n', "\r"},
        // CR and LF swapped, each once: what a map makes is not mapped again.
        {kMapCrLf | kMapLfCr, false, '\r', "\n"},
        {kMapCrLf | kMapLfCr, false, '\n', "\r"},
        {kMapCrLf | kMapLfCrlf, false, '\r', "\n"},
        // Dropping wins over CR LF, CR LF over the single byte.
        {kMapDropCr | kMapCrCrlf | kMapCrLf, false, '\r', ""},
        {kMapCrCrlf | kMapCrLf, false, '\r', "\r\n"},
        {kMapDelBs, true, 0x7F, "\b"},
        {kMapBsDel, true, '\b', "\x7F"},
        {kMapDelBs | kMapBsDel, true, '\b', "\x7F"},
        {kMapDelBs | kMapBsDel, true, 0x7F, "\b"},
        {kMapDelBs, false, 0x7F, "\x7F"},  // received text keeps DEL and BS
        {255, true, 'x', "x"},
    };
    for (const Case& c : cases) {
        // The braces turn the byte into a number; a CR or DEL would otherwise go into the trace as
        // a raw character.
        SCOPED_TRACE(testing::Message() << c.bits << " " << int{c.in} << " keys " << c.keys);
        uint8_t out[2];
        int n = map_byte(c.bits, c.in, c.keys, out);
        // map_byte writes no terminator and leaves the rest of out untouched, so the string is
        // built from the count. A dropped byte has count 0 and compares equal to "".
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)), c.out);
    }
}

// Binary mode keeps CR and LF as they stand in the file. A file that cannot be opened reads as an
// empty string.
std::string read_all(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

/// A machine whose fake driver delivers bytes at given times, the terminal started at 0 on
/// the fake clock (12:00:00 on 1995-04-09), a capture log open.
struct Shown {
    explicit Shown(bool lend_runs) {
        m.out = &screen;
        m.driver = &driver;
        driver.max_run = lend_runs ? 1 << 20 : 1;
        char dir[] = "/tmp/wexla_display_XXXXXX";
        const char* made = mkdtemp(dir);
        tmpdir = made ? made : "/tmp";
        EXPECT_EQ(comm_state(m).log.open(m.files, log_path()), 0);
    }
    ~Shown() {
        comm_state(m).log.close();
        std::remove(log_path().c_str());
        rmdir(tmpdir.c_str());
    }
    std::string log_path() const { return tmpdir + "/capture.log"; }
    /// The log file once what it gathered is written, as before the program waits.
    std::string log() {
        flush_output(m);
        return read_all(log_path());
    }

    /// Takes what the driver has at each arrival time, as the terminal loop would: receive
    /// polls (single bytes or the runs lent) until one finds nothing.
    void receive_at(const std::vector<std::pair<int64_t, std::string>>& arrivals) {
        for (const auto& [at, bytes] : arrivals) driver.feed_at(at, bytes);
        for (const auto& a : arrivals) {
            t.clock.advance_ms(a.first - t.clock.monotonic_ms());
            while (pump(m, kPumpBurst).taken > 0) {
            }
        }
    }

    // Declared first because m refers into it and the driver is given the address of its clock.
    fake::TestMachine t;
    Machine& m = t.m;
    StringOutput screen;
    fake::FakeDriver driver{&t.clock};
    std::string tmpdir;
};

TEST(Display, ScreenAndLogForEachSetting) {
    struct Case {
        const char* name;
        int timestamps, hexview, imap;
        std::vector<std::pair<int64_t, std::string>> arrivals;
        std::string screen, log;
    } cases[] = {
        {"all off", 0, 0, 0, {{5, "a\rb\n"}}, "a\rb\n", "a\rb\n"},
        {"since the start, per line, stamped at its first byte",
         2,
         0,
         0,
         {{1500, "ab\ncd\n"}, {3250, "e"}, {4000, "f\n"}},
         "+0001.500 ab\n+0001.500 cd\n+0003.250 ef\n",
         "+0001.500 ab\n+0001.500 cd\n+0003.250 ef\n"},
        {"since the previous line",
         3,
         0,
         0,
         {{1500, "a\n"}, {1750, "b\n"}, {5000, "c"}},
         "+0001.500 a\n+0000.250 b\n+0003.250 c",
         "+0001.500 a\n+0000.250 b\n+0003.250 c"},
        {"time of day", 1, 0, 0, {{61234, "x\n"}}, "12:01:01.234 x\n", "12:01:01.234 x\n"},
        {"date and time",
         4,
         0,
         0,
         {{1005, "y"}},
         "1995-04-09T12:00:01.005 y",
         "1995-04-09T12:00:01.005 y"},
        {"timestamps with imap CR to LF: a line per CR",
         2,
         0,
         kMapCrLf,
         {{100, "a\rb\r"}, {200, "c"}},
         "+0000.100 a\n+0000.100 b\n+0000.200 c",
         "+0000.100 a\n+0000.100 b\n+0000.200 c"},
        {"timestamps with imap dropping CR",
         2,
         0,
         kMapDropCr,
         {{100, "a\r\n\r\n"}},
         "+0000.100 a\n+0000.100 \n",
         "+0000.100 a\n+0000.100 \n"},
        {"imap LF to CR LF", 0, 0, kMapLfCrlf, {{0, "a\nb\r\n"}}, "a\r\nb\r\r\n", "a\r\nb\r\r\n"},
        {"hexview: the log keeps the bytes",
         0,
         1,
         0,
         {{0, "0123456789abcdef\n"}, {10, std::string("\xff\0", 2)}},
         "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 \n0a ff 00 ",
         "0123456789abcdef\n\xff"},  // the NUL, which charmap drops, shows in hex alone
        {"hexview with timestamps: each hex line stamped, the log per text line",
         2,
         1,
         0,
         {{2000, "AB\nCDEFGHIJKLMNOPQR"}},
         "+0002.000 41 42 0a 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f \n+0002.000 50 51 52 ",
         "+0002.000 AB\n+0002.000 CDEFGHIJKLMNOPQR"},
        {"hexview with imap: the bytes as they came, the log mapped",
         0,
         1,
         kMapCrLf,
         {{0, "a\r"}},
         "61 0d ",
         "a\n"},
    };
    for (bool lend : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << (lend ? ", runs" : ", single bytes"));
            Shown s(lend);
            s.m.ds.set_cell(kTimestamps, c.timestamps);
            s.m.ds.set_cell(kHexview, c.hexview);
            s.m.ds.set_cell(kImap, c.imap);
            s.receive_at(c.arrivals);
            EXPECT_EQ(s.screen.text, c.screen);
            EXPECT_EQ(s.log(), c.log);
        }
    }
}

TEST(Display, StampIsTheTimeTheLinesFirstByteWasTakenNotWhenShown) {
    Shown s(false);
    s.m.ds.set_cell(kTimestamps, 2);
    s.driver.feed("a\nb\n");
    s.t.clock.advance_ms(1000);
    // This takes only the first byte, at 1000. The LF and the second line are taken at 3000, and
    // the LF gets no stamp because it does not begin a line.
    EXPECT_EQ(receive_step(s.m), 'a');
    s.t.clock.advance_ms(2000);  // the program was busy: the rest is taken later
    while (receive_step(s.m) >= 0) {
    }
    EXPECT_EQ(s.screen.text, "+0001.000 a\n+0003.000 b\n");
}

// Whatever charmap drops from the text, hexview shows every byte that came, stamped with the
// rest.
TEST(Display, HexviewShowsTheBytesCharmapDrops) {
    for (bool lend : {false, true}) {
        SCOPED_TRACE(lend ? "runs" : "single bytes");
        Shown s(lend);
        constexpr Addr kTable = 0x7000;
        for (int b = 0; b < 256; ++b) s.m.ds.set_byte(static_cast<Addr>(kTable + b), 1);
        s.m.ds.set_byte(kTable + 0, 0);
        s.m.ds.set_byte(kTable + 0x07, 0);  // BEL dropped too
        s.m.ds.set_cell(kVarCharmap, kTable);
        s.m.ds.set_cell(kHexview, 1);
        s.m.ds.set_cell(kTimestamps, 2);
        s.receive_at(
            {{100, std::string("\0a\0\a", 4)}, {200, std::string("bcdefghijklmn\0\0o", 16)}});
        EXPECT_EQ(s.screen.text,
                  "+0000.100 00 61 00 07 62 63 64 65 66 67 68 69 6a 6b 6c 6d \n"
                  "+0000.200 6e 00 00 6f ");
        EXPECT_EQ(s.log(), "+0000.100 abcdefghijklmno");
    }
}

// A line's stamp is made once and never earlier than the line before: bytes taken before
// timestamps was turned on came no later than those noted after them, and the screen's hex
// line and the log's text line that begin at one byte carry the same stamp.
TEST(Display, StampsNeverGoBackAndServeBothViews) {
    for (bool hex : {false, true}) {
        SCOPED_TRACE(hex ? "hexview" : "text");
        Shown s(false);
        s.m.ds.set_cell(kHexview, hex ? 1 : 0);
        s.driver.feed("ab");
        s.t.clock.advance_ms(1000);
        ASSERT_EQ(receive_step(s.m), 'a');  // taken, still pending, with timestamps off
        ASSERT_EQ(receive_step(s.m), 'b');
        s.m.ds.set_cell(kTimestamps, 1);
        s.t.clock.advance_ms(1);
        s.driver.feed("\ncd\n");
        for (int i = 0; i < 4; ++i) ASSERT_GE(receive_step(s.m), 0);
        s.t.clock.advance_ms(1);
        EXPECT_LT(receive_step(s.m), 0);  // nothing more: the piece is shown now, at 1.002
        std::string log = s.log();
        EXPECT_EQ(log, "12:00:01.001 ab\n12:00:01.001 cd\n");
        if (hex) {
            EXPECT_EQ(s.screen.text, "12:00:01.001 61 62 0a 63 64 0a ");
        } else {
            EXPECT_EQ(s.screen.text, log);
        }
    }
}

// display_piece builds the screen text and the log text separately, so an empty screen must not
// cost the log its stamp.
TEST(Display, ConsoleOffStillStampsTheLog) {
    Shown s(false);
    s.m.ds.set_cell(kVarConsole, 0);
    s.m.ds.set_cell(kTimestamps, 2);
    s.receive_at({{700, "q\n"}});
    EXPECT_EQ(s.screen.text, "");
    EXPECT_EQ(s.log(), "+0000.700 q\n");
}

TEST(Display, HexviewOffInTheMiddleOfALineEndsIt) {
    Shown s(false);
    s.m.ds.set_cell(kHexview, 1);
    s.receive_at({{0, "ab"}});
    // Every display setting is now 0, yet hex_column is still 2, which keeps display_active true
    // for one more piece. That piece ends the hexadecimal line, resets the column and then shows
    // its own text plainly.
    s.m.ds.set_cell(kHexview, 0);
    s.receive_at({{10, "cd"}});
    EXPECT_EQ(s.screen.text, "61 62 \ncd");
}

TEST(Display, ReceivingWordsSeeTheRawBytes) {
    Shown s(false);
    s.m.ds.set_cell(kImap, kMapCrLf | kMapDropLf);
    s.m.ds.set_cell(kTimestamps, 2);
    s.driver.feed("a\r\n");
    constexpr Addr kCode = 0x5000;
    int creceive = s.t.op(vm::Op::creceive);
    s.t.poke(kCode, {creceive, creceive, creceive, creceive, s.t.op(vm::Op::exit)});
    ASSERT_EQ(vm::engine(s.m, kCode), 0);
    EXPECT_EQ(s.t.stack(), (std::vector<int>{'a', '\r', '\n', -1}));
    EXPECT_EQ(s.screen.text, "+0000.000 a\n");
}

}  // namespace
}  // namespace wexla::comm
