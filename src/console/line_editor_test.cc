// Tests of the line editor: edit functions and their echo, stop keys, history, Shift-JIS,
// escape sequences, the external editor and arbitrary input.
#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "console/editor_state.h"
#include "testing/test_machine.h"
#include "text/paths.h"

namespace wexla::console {
namespace {

constexpr Addr kBuf = 0x5000;
const char kTerminalStops[] = {'`', 3, 13, 8, 0};

struct LineEditor : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;
    int rc = 0;
    std::string echo;

    // Types keys and reads one line; the echo is left in `echo`.
    std::string read(const std::string& keys, int size = 256, const char* stops = nullptr,
                     int echo_on = 1, int mode = 0) {
        t.console.type(keys);
        rc = read_line(m, kBuf, size, stops, echo_on, mode);
        echo = t.out.take();
        return m.ds.c_string(kBuf);
    }
    void enter_lines(std::initializer_list<const char*> lines) {
        for (const char* l : lines) read(std::string(l) + "\r");
    }
    std::string slot(int i) const {
        return m.ds.c_string(static_cast<Addr>(layout::kHistory + i * layout::kHistorySlotSize));
    }
};

TEST_F(LineEditor, EditFunctionsAndTheirEcho) {
    struct Case {
        const char* keys;
        const char* line;
        const char* echo;
    } cases[] = {
        {"abc\r", "abc", "abc"},
        {"\r", "", ""},
        // Insert inside the line rewrites its rest and brings the cursor back.
        {"ab\x13\x13X\r", "Xab", "ab\b\bXab\b\bab"},
        {"\x13\r", "", "\a"},     // left at the start fails
        {"a\x04\r", "a", "a\a"},  // right at the end fails
        {"abc\x01\x07\r", "bc", "abc\b\b\bbc \b\b\bbc"},
        {"\x07\r", "", "\a"},  // nothing to delete
        {"abc\b\r", "ab", "abc\b \b"},
        {"\b\r", "", "\a"},
        {"abc\x13\x13\x0b\r", "a", "abc\b\b  \b\b"},
        {"abc\x15\r", "", "abc\b\b\b   \b\b\b"},
        {"\x15\x0b\x01\x06\r", "", ""},  // functions 5 to 8 never ring
        {"ab\x01\x06\r", "ab", "ab\b\bab"},
        // Unbound control codes are inserted in caret form and move as one character.
        {"a\tb\r", "a\tb", "a^Ib"},
        {"\t\x13\r", "\t", "^I\b\b^I"},
        {"\t\b\r", "", "^I\b\b  \b\b"},
        {"\x03\r", "\x03", "^C"},              // Ctrl+C is a key like any other
        {"\x1b\r", "\x1b", "^["},              // a lone Escape too
        {"\xb1\x13\r", "\xb1", "\xb1\b\xb1"},  // half-width katakana: one column
        {"ab\x7f\r", "a", "ab\b \b"},          // the Linux Backspace byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(read(c.keys), c.line);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(echo, c.echo);
    }
    // An extended key: the bell for the 0, then its scan code as a key (H for the up arrow).
    EXPECT_EQ(read(std::string("\0H\r", 3)), "H");
    EXPECT_EQ(echo, "\aH");
}

TEST_F(LineEditor, StopKeysEndAnEmptyLineBeforeTheBindings) {
    struct Case {
        const char* keys;
        int rc;
        const char* line;
    } cases[] = {
        {"\r", 13, ""},          {"\b", 8, ""},     {"`", '`', ""},
        {"\x03", 3, ""},         {"x\r", 0, "x"},   {"ab`\r", 0, "ab`"},
        {"a\x03\r", 0, "a\x03"}, {"a\b\r", 13, ""},  // emptied again: Enter is a stop key once more
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(read(c.keys, 256, kTerminalStops), c.line);
        EXPECT_EQ(rc, c.rc);
    }
    EXPECT_EQ(read("\r", 256, ""), "");  // an empty list stops on nothing
    EXPECT_EQ(rc, 0);
}

TEST_F(LineEditor, BindingsAreReadFromTheTableTheVariableNames) {
    m.ds.set_byte(static_cast<Addr>(layout::kKeybind + 9), 4);  // Tab: delete before
    EXPECT_EQ(read("ab\t\r"), "a");
    m.ds.set_byte(static_cast<Addr>(layout::kKeybind + 8), 200);  // not a function: insert
    EXPECT_EQ(read("a\b\r"), "a\b");
    // A table somewhere else: only Ctrl+J accepts there.
    m.ds.fill(0x6000, 255, 32);
    m.ds.set_byte(0x6000 + 10, 0);
    m.ds.set_cell(layout::kVarKeybind, 0x6000);
    EXPECT_EQ(read("x\r\x13\n"), "x\r\x13");
}

TEST_F(LineEditor, RecallOlderAndNewerLines) {
    struct Case {
        const char* keys;
        const char* line;
    } cases[] = {
        {"\x05", "c"},         {"\x05\x05", "b"},
        {"\x05\x05\x05", "a"}, {"\x05\x05\x05\x05", "c"},  // an empty slot: back to the newest
        {"\x18", "a"},         {"\x18\x18", "b"},
        {"\x18\x18\x18", "c"}, {"\x18\x18\x18\x18", "a"},  // an empty slot: slot 0
        {"\x05\x05\x18", "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        fake::TestMachine fresh;
        console::editor_state(t.m) = console::editor_state(fresh.m);
        m.ds.fill(layout::kHistory, 0xEE, 2560);  // the first read empties the ring
        enter_lines({"a", "b", "c"});
        EXPECT_EQ(read(std::string(c.keys) + "\r"), c.line);
    }
    // What recall writes: the line taken away, the recalled one drawn.
    read("\x05\x05\r");
    EXPECT_EQ(echo, "c\b \bb");
}

TEST_F(LineEditor, HistoryStoresChangedLinesOnlyWithEcho) {
    enter_lines({"x", "x"});
    EXPECT_EQ(console::editor_state(m).next_slot, 1);  // the same line twice is stored once
    enter_lines({"", "y"});
    EXPECT_EQ(console::editor_state(m).next_slot, 3);  // an empty line after x is stored
    EXPECT_EQ(read("\x05\x05\r"), "y");                // back from y: the empty slot shows y again
    EXPECT_EQ(console::editor_state(m).next_slot, 3);

    EXPECT_EQ(read("secret\r", 256, nullptr, 0), "secret");
    EXPECT_EQ(echo, "");
    EXPECT_EQ(console::editor_state(m).next_slot, 3);  // echo off: not stored
    EXPECT_EQ(read("\x05\x13\x13\x13\r", 256, nullptr, 0), "y");
    EXPECT_EQ(echo, "\a\a");  // recall fills the line unseen; only the bell shows
}

TEST_F(LineEditor, EleventhLineTakesTheFirstSlot) {
    for (int i = 0; i <= 10; ++i) read("l" + std::to_string(i) + "\r");
    EXPECT_EQ(slot(0), "l10");
    EXPECT_EQ(slot(1), "l1");
    EXPECT_EQ(console::editor_state(m).next_slot, 1);
    std::string longest(255, 'q');
    read(longest + "\r");
    EXPECT_EQ(slot(1), longest);
    EXPECT_EQ(m.ds.byte(layout::kHistory + 2 * 256 - 1), 0);
}

TEST_F(LineEditor, ShiftJisCharactersMoveAndDeleteWhole) {
    const std::string a = "\x82\xa0";  // one double-byte character
    struct Case {
        std::string keys, line, echo;
    } cases[] = {
        {a + "\x13\r", a, a + "\b\b" + a},   // left lands on the lead byte
        {a + "\b\r", "", a + "\b\b  \b\b"},  // both bytes, two blanks
        {"x" + a + "\x01\x04\x07\r", "x", "x" + a + "\b\b\b" + "x" + "  \b\b"},
        {"ab\x13" + a + "\r", "a" + a + "b",
         "ab\b\x82\xa0"
         "b\bb"},                                        // lead: no rewrite
        {"a\x82\x13\x13\r", "a\x82", "a\x82\b\ba\x82"},  // a lead alone at the end
        {"\x82\x04\r", "\x82", "\x82\a"},                // right never passes the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(read(c.keys), c.line);
        EXPECT_EQ(echo, c.echo);
    }
}

TEST_F(LineEditor, SizeLimitsKeepRoomForTheNulAndTrailByte) {
    std::string x254(254, 'x');
    EXPECT_EQ(read(x254 + "\x82" + "yz\r"), x254 + "y");
    EXPECT_EQ(echo, x254 + "\ay\a");  // lead refused at 254, the 256th byte refused
    // A trail byte that is also in the lead range completes the character at the limit.
    std::string x253(253, 'x');
    EXPECT_EQ(read(x253 + "\x82\x90\r"), x253 + "\x82\x90");
    EXPECT_EQ(read("abcd\r", 4), "abc");
    EXPECT_EQ(echo, "abc\a");
    EXPECT_EQ(read("ab\r", 1), "");
}

TEST_F(LineEditor, EscapeSequencesOfEditingKeys) {
    struct Case {
        std::string keys, line;
    } cases[] = {
        {"ab\x1b[D\x1b[DX\r", "Xab"},
        {"ab\x1bOD\x1bODX\r", "Xab"},
        {"ab\x1b[D\x1b[C"
         "X\r",
         "abX"},
        {"ab\x1b[HX\x1b[FY\r", "XabY"},
        {"ab\x1b[1~X\x1b[4~Y\r", "XabY"},
        {"ab\x1b[7~X\x1b[8~Y\r", "XabY"},
        {"ab\x1bOHX\x1bOFY\r", "XabY"},
        {"ab\x1b[H\x1b[3~\r", "b"},
        {"\x1b[A\r", "two"},
        {"\x1bOA\x1b[A\r", "one"},
        {"\x1b[B\r", "one"},
        {"\x1bOB\r", "one"},
        {"\x1bx\r", "\x1bx"},  // Escape then a key: both are bytes
        {"a\x1b[5~\r", "a"},   // an unknown key rings and is gone
        {"a\x1b[1;5C\r", "a"},
        {"ab\x1b[\x01X\r", "Xab"},  // a broken sequence: its breaker is a key
        {"\x1b[" + std::string(20, '1') + "A\r", "1111A"},  // too long: 16 bytes dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        fake::TestMachine fresh;
        console::editor_state(t.m) = console::editor_state(fresh.m);
        enter_lines({"one", "two"});
        EXPECT_EQ(read(c.keys), c.line);
    }
    read("a\x1b[5~\r");
    EXPECT_EQ(echo, "a\a");
}

TEST_F(LineEditor, EscapeWaitsBrieflyForTheRestOfASequence) {
    // Pieces of a sequence that arrive close together are one key.
    t.console.type("ab\x1b");
    t.console.type_after(10, "[D");
    t.console.type_after(5, "X\r");
    EXPECT_EQ(read(""), "aXb");
    // An Escape alone: the next key comes late.
    t.console.type("\x1b");
    t.console.type_after(500, "[D\r");
    EXPECT_EQ(read(""), "\x1b[D");
    EXPECT_EQ(echo, "^[[D");
    // A sequence cut short rings the bell; what comes later is typed text.
    t.console.type("\x1b[");
    t.console.type_after(500, "b\r");
    EXPECT_EQ(read(""), "b");
    EXPECT_EQ(echo, "\ab");
}

TEST_F(LineEditor, ExternalEditorUsesTheTerminalLineModeThroughTheDosBuffer) {
    EXPECT_EQ(read("hello\rnext", 256, kTerminalStops, 1, 1), "hello");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(m.ds.byte(layout::kExternalEditBuf), 255);
    EXPECT_EQ(m.ds.byte(layout::kExternalEditBuf + 1), 5);
    EXPECT_EQ(m.ds.c_string(layout::kExternalEditBuf + 2), "hello");
    EXPECT_EQ(echo, "");                                // the terminal echoes, not the editor
    EXPECT_EQ(console::editor_state(m).next_slot, -1);  // no history
    EXPECT_EQ(read("\r", 256, kTerminalStops, 1, 1), "next");  // no stop keys either
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read(std::string(300, 'z') + "\r", 256, nullptr, 1, 1), std::string(254, 'z'));
    EXPECT_EQ(read("abcdefghijkl\r", 10, nullptr, 1, 1), "abcdefghi");
    EXPECT_EQ(m.ds.byte(layout::kExternalEditBuf), 10);
    // Echo off: the internal editor, unseen, even with editmode set.
    EXPECT_EQ(read("ab\x13\x13\x13X\r", 256, nullptr, 0, 1), "Xab");
    EXPECT_EQ(echo, "\a");
}

TEST_F(LineEditor, EndOfKeyboardAcceptsTheLineSoFar) {
    EXPECT_EQ(read("abc\x13"), "abc");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(echo, "abc\bc");
    EXPECT_EQ(slot(0), "abc");
    EXPECT_EQ(read(""), "");
}

TEST_F(LineEditor, BufferAtTheEndOfTheSpaceNeverWraps) {
    m.ds.set_byte(0, 0x5A);
    t.console.type(std::string(40, 'w') + "\r");
    EXPECT_EQ(read_line(m, 0xFFF0, 256, nullptr, 1, 0), 0);
    EXPECT_EQ(m.ds.c_string(0xFFF0), std::string(15, 'w'));
    EXPECT_EQ(m.ds.byte(0), 0x5A);
}

// What a terminal shows of the echo: one row, a cursor moved by backspaces.
struct Screen {
    std::string row;
    int col = 0;
    bool bad = false;
    void feed(const std::string& out) {
        for (unsigned char c : out) {
            if (c == 7) continue;
            if (c == 8) {
                if (col == 0)
                    bad = true;  // the cursor would leave the line
                else
                    --col;
                continue;
            }
            if (c < 32) bad = true;  // control codes are only ever shown in caret form
            if (static_cast<int>(row.size()) <= col) row.resize(col + 1, ' ');
            row[col++] = static_cast<char>(c);
        }
    }
};

std::string display(const std::string& line) {
    std::string d;
    for (unsigned char c : line) {
        if (c < 32) {
            d += '^';
            d += static_cast<char>(c + 64);
        } else {
            d += static_cast<char>(c);
        }
    }
    return d;
}

TEST_F(LineEditor, ArbitraryInputLeavesTheLineConsistent) {
    // Every byte that reaches the editor, weighted toward the edit keys and sequences.
    const std::string pieces[] = {"\x1b[",
                                  "\x1bO",
                                  "\x1b",
                                  "A",
                                  "D",
                                  "3~",
                                  "\x05",
                                  "\x18",
                                  "\x13",
                                  "\x04",
                                  "\x07",
                                  "\b",
                                  "\x01",
                                  "\x06",
                                  "\x0b",
                                  "\x15",
                                  std::string(1, '\0'),
                                  "\t",
                                  "\xb1",
                                  "\x7f"};
    for (int run = 0; run < 2; ++run) {
        bool with_leads = run == 1;
        SCOPED_TRACE(with_leads ? "with lead bytes" : "without lead bytes");
        fake::TestMachine fresh;
        console::editor_state(t.m) = console::editor_state(fresh.m);
        enter_lines({"first", "\x82\xa0\x82\xa1", "third line"});
        std::mt19937 rng(1234 + run);
        std::string keys;
        while (keys.size() < 10000) {
            if (rng() % 3 == 0) {
                keys += pieces[rng() % std::size(pieces)];
            } else {
                unsigned char c = static_cast<unsigned char>(rng() % 256);
                if (!with_leads && text::sjis_lead(c)) c = 'x';
                if (c != 13) keys += static_cast<char>(c);
            }
        }
        m.ds.fill(kBuf + 256, 0xA5, 64);
        m.ds.fill(layout::kEnvArea, 0xA5, 64);
        std::string line = read(keys);
        EXPECT_EQ(rc, 0);
        EXPECT_LE(line.size(), 255u);
        for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(m.ds.byte(static_cast<Addr>(kBuf + 256 + i)), 0xA5);
            ASSERT_EQ(m.ds.byte(static_cast<Addr>(layout::kEnvArea + i)), 0xA5);
        }
        for (int s = 0; s < 10; ++s) EXPECT_EQ(m.ds.byte(layout::kHistory + s * 256 + 255), 0);
        if (!with_leads) {
            Screen screen;
            screen.feed(echo);
            EXPECT_FALSE(screen.bad);
            std::string d = display(line);
            EXPECT_EQ(screen.col, static_cast<int>(d.size()));
            EXPECT_EQ(screen.row.substr(0, d.size()), d);
            EXPECT_EQ(screen.row.find_first_not_of(' ', d.size()), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace wexla::console
