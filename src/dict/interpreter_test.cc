// Tests of the input-source readers, number conversion, escapes and the interpret loop.
#include "dict/interpreter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dict/dictionary.h"
#include "dict/text_file.h"
#include "testing/file_input.h"
#include "testing/test_machine.h"
#include "vm/stack.h"

namespace wexla::dict {
namespace {

// Drives the token, delimiter and skip readers, the number and escape decoders and the interpret
// loop through tables of inputs and expected results. from_string and from_file switch the
// machine's input source, and the tests then read from it call by call, so each result depends on
// where the previous call left the cursor or the file. The file readers are checked in three
// further ways: with the file cut into small reads, against a plain model that works on the whole
// text, and on a live pipe. The later tests look at the data stack, the error text and the cursor
// after interpretation.
struct Interp : ::testing::Test {
    fake::TestMachine t;
    Machine& m = t.m;
    std::unique_ptr<TextFile> file;
    std::string text;  // the string input, kept alive for the cursor

    void from_string(const std::string& s) {
        text = s;
        // The file must be cleared, or a table that mixes both kinds of input could go on reading
        // the file of an earlier row.
        m.ctx.file = nullptr;
        m.ctx.cursor = text.c_str();
    }
    void from_file(const std::string& s) { file = fake::input_file(m, "interp_input.txt", s); }
};

TEST_F(Interp, ReadTokenFromFilesAndStrings) {
    std::string long200(200, 'x');
    std::string long127(127, 'y');
    // A result of 0 is a whole token, 1 a token that filled the buffer, and -1 the end. A newline
    // separates tokens in a file but is an ordinary character in a string, hence "a\nb" as one
    // token. The buffer holds 127 characters and a NUL, so 200 come as 127 and 73. Exactly 127
    // also give 1, because the buffer is full before the separator is seen; the next call skips
    // that blank and goes on to "z".
    struct Case {
        bool file;
        std::string text;
        std::vector<std::pair<int, std::string>> want;  // results until the end
    } cases[] = {
        {false, "  ab\tcd  ", {{0, "ab"}, {0, "cd"}, {-1, ""}}},
        {false, "a\nb c", {{0, "a\nb"}, {0, "c"}, {-1, ""}}},
        {true, "a\nb c", {{0, "a"}, {0, "b"}, {0, "c"}, {-1, ""}}},
        {true, " \n\t \n", {{-1, ""}}},
        {true, "a\r\nb\r\n", {{0, "a"}, {0, "b"}, {-1, ""}}},
        {true, "a\x1a b", {{0, "a"}, {-1, ""}}},
        {true, "\f\r", {{0, "\f"}, {-1, ""}}},
        {true, long200, {{1, std::string(127, 'x')}, {0, std::string(73, 'x')}, {-1, ""}}},
        {false, long200, {{1, std::string(127, 'x')}, {0, std::string(73, 'x')}, {-1, ""}}},
        {true, long127 + " z", {{1, long127}, {0, "z"}, {-1, ""}}},
        {false, long127 + " z", {{1, long127}, {0, "z"}, {-1, ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.file ? "file: " : "string: ") + c.text.substr(0, 20));
        if (c.file)
            from_file(c.text);
        else
            from_string(c.text);
        for (const auto& [rc, tok] : c.want) {
            // A fresh buffer for each call; at the end the reader must still store an empty
            // string, since the comparison below reads the buffer even when the result is -1.
            char buf[kTokenCapacity];
            EXPECT_EQ(read_token(m, buf, kTokenCapacity), rc);
            EXPECT_EQ(std::string(buf), tok);
        }
    }
}

TEST_F(Interp, StringEndLeavesCursorOnTheNul) {
    from_string("ab  ");
    char buf[kTokenCapacity];
    read_token(m, buf, kTokenCapacity);
    // This call skips the two trailing blanks and meets the NUL. The cursor must stay there:
    // stepping past it would make the third call read beyond the string.
    EXPECT_EQ(read_token(m, buf, kTokenCapacity), -1);
    EXPECT_EQ(*m.ctx.cursor, '\0');
    EXPECT_EQ(read_token(m, buf, kTokenCapacity), -1);
}

TEST_F(Interp, ReadUntilStopsAtDelimiterEndOrCapacity) {
    // The delimiter is taken but not stored, and leading blanks and newlines belong to the text.
    // With capacity 4 three characters fit: a string then gives 1 and a file -1, and both leave
    // "def\"" to be read. The capacity is tested before the next character is looked at, so
    // "abc\"" in a string gives 1 with the quote still unread.
    struct Case {
        bool file;
        const char* text;
        int capacity, rc;
        const char* got;
        const char* next;  // the token read afterwards ("" at the end)
    } cases[] = {
        {false, "ab\" cd", 256, 0, "ab", "cd"},    {true, "ab\" cd", 256, 0, "ab", "cd"},
        {false, " a\nb\"x", 256, 0, " a\nb", "x"}, {true, " a\nb\"x", 256, 0, " a\nb", "x"},
        {false, "ab", 256, -1, "ab", ""},          {true, "ab", 256, -1, "ab", ""},
        {false, "abcdef\"", 4, 1, "abc", "def\""}, {true, "abcdef\"", 4, -1, "abc", "def\""},
        {false, "abc\"", 4, 1, "abc", "\""},       {false, "\"rest", 256, 0, "", "rest"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file ? "file: " : "string: ") + c.text);
        if (c.file)
            from_file(c.text);
        else
            from_string(c.text);
        char buf[256];
        EXPECT_EQ(read_until(m, buf, '"', c.capacity), c.rc);
        EXPECT_STREQ(buf, c.got);
        char tok[kTokenCapacity];
        // The following token shows exactly where read_until stopped, which its result and text
        // alone do not.
        read_token(m, tok, kTokenCapacity);
        EXPECT_STREQ(tok, c.next);
    }
}

TEST_F(Interp, SkipToConsumesInFilesAndStopsOnItInStrings) {
    // A string cursor is left on the parenthesis, so the next token is ")" itself; a file has
    // already passed it and gives "5". When none is found both kinds give -1 and are used up.
    struct Case {
        bool file;
        const char* text;
        int rc;
        const char* next;
    } cases[] = {
        {false, "a comment) 5", ')', ")"},   {true, "a comment) 5", ')', "5"},
        {true, "a\ncomment\n) 5", ')', "5"}, {false, "never closed", -1, ""},
        {true, "never closed", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file ? "file: " : "string: ") + c.text);
        if (c.file)
            from_file(c.text);
        else
            from_string(c.text);
        EXPECT_EQ(skip_to(m, ')'), c.rc);
        char tok[kTokenCapacity];
        read_token(m, tok, kTokenCapacity);
        EXPECT_STREQ(tok, c.next);
    }
}

// One pass of a file through the readers as the words use them: tokens with their lines,
// a comment skipped, a text read up to its quote.
std::vector<std::string> read_through(Machine& m, TextFile& file) {
    std::vector<std::string> got;
    char buf[kLongCapacity];
    for (;;) {
        int rc = read_token(m, buf, kTokenCapacity);
        if (rc < 0) break;
        std::string tok = buf;
        // Each entry is result, token and line, as in "0:ef@3", so a token split differently or
        // counted on the wrong line shows up in one comparison.
        got.push_back(std::to_string(rc) + ":" + tok + "@" + std::to_string(file.token_line()));
        if (tok == "(") got.push_back("skip " + std::to_string(skip_to(m, ')')));
        // read_token has already taken the one separator after the word, so the text begins
        // directly with "a" and not with a blank.
        if (tok == "text") {
            int u = read_until(m, buf, '"', kLongCapacity);
            got.push_back("until " + std::to_string(u) + ":" + buf);
        }
    }
    // The read that met the end marked no new token, so the line and name are still those of the
    // last one that was read.
    got.push_back("end@" + std::to_string(file.token_line()) + " " + file.last_token());
    return got;
}

TEST_F(Interp, FileReadersGiveTheSameWhateverPiecesTheFileComesIn) {
    // A pipe or a terminal gives a file in pieces; every piece boundary falls inside a token,
    // a comment, a text or a carriage return somewhere here.
    const std::string text =
        "ab cd\r\n( com\r\nment ) ef text a\nb\" gh\n\n  ij\t( open\x1a ( ignored ) kl";
    const std::vector<std::string> want = {"0:ab@1", "0:cd@1",   "0:(@2",        "skip 41",
                                           "0:ef@3", "0:text@3", "until 0:a\nb", "0:gh@4",
                                           "0:ij@6", "0:(@6",    "skip -1",      "end@6 ("};
    for (size_t limit : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, SIZE_MAX}) {
        SCOPED_TRACE("reads of at most " + std::to_string(limit) + " bytes");
        t.files.read_limit = limit;
        from_file(text);
        EXPECT_EQ(read_through(m, *file), want);
    }
}

TEST_F(Interp, LastTokenOfAFileEndsAtANul) {
    // The token is kept as the C string the reader gave: a NUL in it ends it there, and a
    // token that begins with one counts as none for the message that names it.
    for (size_t limit : {size_t{1}, SIZE_MAX}) {
        // The two limits reach the two ways note_token keeps a token. With one byte per read a
        // longer token runs past the buffer and is copied from the caller; with no limit it stays
        // in the buffer and is copied out when asked for. Both must cut at the same NUL.
        t.files.read_limit = limit;
        // The lengths are given because a std::string made from the bare literal would stop at the
        // embedded NUL.
        struct Case {
            std::string text, last;
        } cases[] = {{std::string("a\0b c", 5), "c"},
                     {std::string("xy a\0b", 7), "a"},
                     {std::string("xy \0b", 6), ""}};
        for (const auto& c : cases) {
            from_file(c.text);
            char buf[kTokenCapacity];
            while (read_token(m, buf, kTokenCapacity) >= 0) {
            }
            EXPECT_EQ(file->last_token(), c.last) << limit;
        }
    }
}

TEST_F(Interp, FileReadersAcrossTheBufferAndOnAVeryLongLine) {
    constexpr size_t kChunk = TextFile::kChunk;
    // Three bytes of the token fit in the first buffer and three come with the second, so its line
    // and text must outlive the refill.
    std::string text = std::string(kChunk - 3, ' ') + "abcdef\n";  // a token across the buffer
    text += "( " + std::string(kChunk, 'c') + " ) 12\n";           // a comment across it
    text += std::string(3 * kChunk + 5, 'z') + " end\n";           // one line of 48 KB
    text += "( " + std::string(kChunk, 'o');                       // left open at the end
    from_file(text);
    char buf[kTokenCapacity];
    ASSERT_EQ(read_token(m, buf, kTokenCapacity), 0);
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(file->token_line(), 1);
    EXPECT_EQ(file->last_token(), "abcdef");
    ASSERT_EQ(read_token(m, buf, kTokenCapacity), 0);
    EXPECT_EQ(skip_to(m, ')'), ')');  // reads over the buffer the "(" lay in
    // fill() settles a pending line and token text before it overwrites the buffer. Without that,
    // the "(" would be looked up among the bytes of the comment.
    EXPECT_EQ(file->last_token(), "(");
    EXPECT_EQ(file->token_line(), 2);
    ASSERT_EQ(read_token(m, buf, kTokenCapacity), 0);
    EXPECT_STREQ(buf, "12");
    EXPECT_EQ(file->token_line(), 2);
    // The 49157 bytes come as 387 full pieces of 127, each with result 1, and a last piece of 8
    // with result 0. The loop stops before adding that last piece, so it is added separately
    // below.
    size_t zs = 0;
    int rc;
    while ((rc = read_token(m, buf, kTokenCapacity)) == 1) zs += std::strlen(buf);
    ASSERT_EQ(rc, 0);
    zs += std::strlen(buf);
    EXPECT_EQ(zs, 3 * kChunk + 5) << "no byte of the long line is lost";
    EXPECT_EQ(file->token_line(), 3) << "the line where the token's last piece began";
    EXPECT_EQ(file->last_token(), buf);
    ASSERT_EQ(read_token(m, buf, kTokenCapacity), 0);
    EXPECT_STREQ(buf, "end");
    EXPECT_EQ(file->token_line(), 3);
    ASSERT_EQ(read_token(m, buf, kTokenCapacity), 0);
    EXPECT_STREQ(buf, "(");
    EXPECT_EQ(file->token_line(), 4);
    // Looking for the missing parenthesis uses up the file, and the end is lasting: the other two
    // readers must report it as well rather than start again.
    EXPECT_EQ(skip_to(m, ')'), -1);
    EXPECT_EQ(read_token(m, buf, kTokenCapacity), -1);
    EXPECT_EQ(read_until(m, buf, '"', kTokenCapacity), -1);
}

// What the readers must give, worked out on the whole text at once: carriage returns
// dropped, the text cut at its first Ctrl+Z.
struct WholeText {
    std::string s;
    size_t p = 0, counted = 0;  // the newlines before counted are in lines
    long lines = 0;
    int token_line = 0;
    std::string last;
    explicit WholeText(const std::string& raw) {
        for (char c : raw) {
            if (c == '\x1a') break;
            if (c != '\r') s += c;
        }
    }
    static bool sep(char c) { return c == ' ' || c == '\t' || c == '\n'; }
    int token(std::string* out, int capacity) {
        out->clear();
        while (p < s.size() && sep(s[p])) ++p;
        if (p == s.size()) return -1;
        lines += std::count(s.begin() + static_cast<long>(counted),
                            s.begin() + static_cast<long>(p), '\n');
        counted = p;
        token_line = 1 + static_cast<int>(lines);
        while (p < s.size() && !sep(s[p]) && out->size() < static_cast<size_t>(capacity - 1))
            *out += s[p++];
        last = *out;
        // A full buffer wins over a separator that follows directly, and that separator is left
        // unread. Otherwise exactly one separator is taken, which matters to an until() that comes
        // next.
        if (out->size() == static_cast<size_t>(capacity - 1)) return 1;
        if (p < s.size()) ++p;
        return 0;
    }
    int skip(char c) {
        size_t at = s.find(c, p);
        // A failed search moves to the end, so whatever is read afterwards finds nothing.
        p = at == std::string::npos ? s.size() : at + 1;
        return at == std::string::npos ? -1 : c;
    }
    int until(std::string* out, char delim, int capacity) {
        out->clear();
        for (;;) {
            // The capacity is tested before a character is taken: a full buffer gives -1 even if
            // the delimiter is next, as the file reader does. With capacity 1 nothing is stored or
            // taken.
            if (out->size() >= static_cast<size_t>(capacity - 1) || p == s.size()) return -1;
            char c = s[p++];
            if (c == delim) return 0;
            *out += c;
        }
    }
};

TEST_F(Interp, FileReadersAgreeWithTheWholeTextOnRandomFiles) {
    // The fixed seed and plain remainders, without library distributions, give the same files on
    // each run, so a failing round can be repeated.
    std::mt19937 rng(28);
    const char kBytes[] = "ab  \n\t\r()\"xyz";
    for (int round = 0; round < 40; ++round) {
        // About a third of the files have 20000 to 39999 bytes, more than one 16384-byte buffer;
        // the others have at most 399 and may be empty.
        size_t size = rng() % 3 == 0 ? 20000 + rng() % 20000 : rng() % 400;
        std::string raw;
        for (size_t i = 0; i < size; ++i) raw += kBytes[rng() % (sizeof kBytes - 1)];
        if (rng() % 4 == 0) raw.insert(rng() % (raw.size() + 1), "\x1a");
        // The run of 300 is longer than a token buffer, so it forces results of 1.
        if (rng() % 3 == 0) raw.insert(rng() % (raw.size() + 1), std::string(300, 'L'));
        SCOPED_TRACE("round " + std::to_string(round));
        t.files.read_limit = rng() % 2 ? SIZE_MAX : 1 + rng() % 40;
        from_file(raw);
        WholeText want(raw);
        // The bound only stops a reader that never reports the end. Each token takes at least one
        // byte and no file exceeds 40300, so agreeing readers finish well before it.
        for (int step = 0; step < 100000; ++step) {
            char buf[kLongCapacity];
            std::string w;
            // The small capacities run from 2 to 9. A capacity of 1 would have no room for a
            // character, and the model would return 1 for ever without moving.
            int cap = rng() % 5 == 0 ? 2 + static_cast<int>(rng() % 8) : kTokenCapacity;
            int rc = read_token(m, buf, cap);
            // Assertions rather than expectations, because after one difference the reader and the
            // model stand at different places and later comparisons mean nothing.
            ASSERT_EQ(rc, want.token(&w, cap));
            ASSERT_EQ(buf, w);
            if (rc < 0) break;
            ASSERT_EQ(file->token_line(), want.token_line);
            ASSERT_EQ(file->last_token(), want.last);
            if (w == "(") {
                ASSERT_EQ(skip_to(m, ')'), want.skip(')'));
            }
            if (w.find('x') != std::string::npos) {
                int ucap = 1 + static_cast<int>(rng() % 30);
                ASSERT_EQ(read_until(m, buf, '"', ucap), want.until(&w, '"', ucap));
                ASSERT_EQ(buf, w);
            }
        }
    }
}

TEST_F(Interp, FileFromAPipeIsReadAsItArrives) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    TextFile pipe_file(&t.files, "/dev/fd/" + std::to_string(fds[0]));
    ::close(fds[0]);  // the TextFile holds its own descriptor
    ASSERT_TRUE(pipe_file.is_open());
    m.ctx.file = &pipe_file;
    std::promise<void> first_two;
    std::future<void> seen = first_two.get_future();
    bool in_time = false;
    std::thread writer([&] {
        // The blank after the 2 is needed: without it the reader could not know that the token is
        // finished and would have to wait for the next write.
        ASSERT_EQ(::write(fds[1], "1 ( a\ncomment ) 2 ", 18), 18);
        // The rest comes only once the reader has what arrived, or after a long wait.
        in_time = seen.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        ASSERT_EQ(::write(fds[1], "3\n", 2), 2);
        ::close(fds[1]);
    });
    char buf[kTokenCapacity];
    std::vector<std::string> got;
    for (int i = 0; i < 3 && read_token(m, buf, kTokenCapacity) == 0; ++i) {
        got.push_back(buf);
        if (got.back() == "(") {
            EXPECT_EQ(skip_to(m, ')'), ')');
        }
    }
    // Releases the writer, whose closing of its end is what later ends the loop below.
    first_two.set_value();
    while (read_token(m, buf, kTokenCapacity) == 0) got.push_back(buf);
    writer.join();
    // The TextFile is local to this test and the machine outlives it, so the pointer must not stay
    // behind.
    m.ctx.file = nullptr;
    EXPECT_TRUE(in_time) << "the reader waited for more than a read gave";
    EXPECT_EQ(got, (std::vector<std::string>{"1", "(", "2", "3"}));
    EXPECT_EQ(pipe_file.token_line(), 2);
}

TEST_F(Interp, NoInputAtAllIsTheEnd) {
    m.ctx.file = nullptr;
    m.ctx.cursor = nullptr;
    char buf[16];
    EXPECT_EQ(read_token(m, buf, 16), -1);
    EXPECT_EQ(read_until(m, buf, '"', 16), -1);
    EXPECT_EQ(skip_to(m, ')'), -1);
    EXPECT_EQ(interpret(m), 0);
}

TEST_F(Interp, ParseNumberFollowsStrtolUnderBase) {
    // A cell keeps the low 16 bits: 40000 becomes 40000 - 65536 = -25536, and 70000 becomes 4464.
    // Clamping comes first for larger input, so 99999999999 turns into 0x7FFFFFFF, whose low half
    // is -1. Any character left over refuses the token, as does a base such as 1, 37 or -2. Base 0
    // goes by the prefix, so "08" is octal and fails at the 8.
    struct Case {
        int base;
        const char* token;
        int ok;
        int value;
    } cases[] = {
        {10, "65535", 1, -1},
        {10, "40000", 1, -25536},
        {10, "70000", 1, 4464},
        {10, "65536", 1, 0},
        {10, "-5", 1, -5},
        {10, "+7", 1, 7},
        {10, "-", 0, 0},
        {10, "+", 0, 0},
        {10, "", 0, 0},
        {10, "12a", 0, 0},
        {10, "0x1F", 0, 0},
        {16, "ff", 1, 255},
        {16, "0x1F", 1, 31},
        {16, "0X1f", 1, 31},
        {16, "-0x10", 1, -16},
        {16, "0x", 0, 0},
        {16, "0xg", 0, 0},
        {0, "010", 1, 8},
        {0, "0x10", 1, 16},
        {0, "10", 1, 10},
        {0, "08", 0, 0},
        {8, "17", 1, 15},
        {2, "102", 0, 0},
        {36, "zZ", 1, 1295},
        {1, "0", 0, 0},
        {37, "0", 0, 0},
        {-2, "1", 0, 0},
        {10, "\n5", 1, 5},  // strtol skips leading white space
        // Past the 32-bit range the value is clamped first: 0x7FFFFFFF, 0x80000000.
        {10, "99999999999", 1, -1},
        {10, "-99999999999", 1, 0},
        {10, "2147483648", 1, -1},
        {10, "-2147483648", 1, 0},
        {10, "-2147483647", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.base) + ": " + c.token);
        m.ds.set_cell(layout::kVarBase, c.base);
        Cell v = 12345;
        EXPECT_EQ(parse_number(m, c.token, &v), c.ok);
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(Unescape, DecodesEscapes) {
    // Octal escapes take at most three digits, so "\\1014" is "A" followed by 4. Hex escapes go on
    // through a third digit, and the low byte is kept: 0x414 gives 0x14, as octal 777 gives 0xFF.
    // With no digits the value is 0; a backslash at the very end stays as it is.
    struct Case {
        std::string src;
        std::string want;  // with embedded NULs where the value was 0
    } cases[] = {
        {"a\\tb", "a\tb"},
        {"\\101", "A"},
        {"\\1014", "A4"},
        {"\\7a",
         "\x07"
         "a"},
        {"\\777", "\xFF"},
        {"\\x41", "A"},
        {"\\x414", "\x14"},
        {"\\x4G", "\x04G"},
        {"\\x", std::string(1, '\0')},
        {"\\0z", std::string("\0z", 2)},
        {"\\q", "q"},
        {"\\\\\\\"", "\\\""},
        {"\\a\\b\\f\\n\\r\\v", "\a\b\f\n\r\v"},
        {"ab\\", "ab\\"},
        {"\x95\\n", "\x95\\n"},         // the backslash is the second byte of a character
        {"\x95\x41\\n", "\x95\x41\n"},  // after a whole character it escapes again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.src);
        // The filler shows that the terminator was really written, since a zeroed buffer would
        // pass the check on dst[n] by itself.
        std::vector<char> dst(c.src.size() + 1, '#');
        // The returned length is needed because a decoded 0 puts a NUL inside the text, where a
        // C-string comparison would stop.
        size_t n = unescape(c.src.c_str(), dst.data());
        EXPECT_EQ(std::string(dst.data(), n), c.want);
        EXPECT_EQ(dst[n], '\0');
    }
}

TEST_F(Interp, CheckClassAgainstCompileMode) {
    // Flag 2 is accepted only in mode 0, 4 only in mode 1, and 8 is refused in modes 1 and 2. With
    // several bits set the first failing test names the word: 14 is reported as a definition word,
    // 12 as a command word.
    struct Case {
        uint8_t flags;
        int mode, rc;
        const char* err;
    } cases[] = {
        {0, 0, 0, ""},
        {0, 2, 0, ""},
        {2, 0, 0, ""},
        {2, 1, -1, "w is definition word\n"},
        {2, 2, -1, "w is definition word\n"},
        {8, 0, 0, ""},
        {8, 2, -1, "w is command word\n"},
        {4, 1, 0, ""},
        {4, 0, -1, "w is immediate word\n"},
        {4, 2, -1, "w is immediate word\n"},
        {14, 1, -1, "w is definition word\n"},
        {12, 1, -1, "w is command word\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags) + " in mode " + std::to_string(c.mode));
        m.compile_mode = c.mode;
        t.err.text.clear();
        EXPECT_EQ(check_class(m, "w", c.flags), c.rc);
        EXPECT_EQ(t.err.text, c.err);
    }
}

TEST_F(Interp, InterpretPushesRunsAndRefuses) {
    t.define("five", {16, 5, 0});  // push 5
    t.define("7", {16, 70, 0});    // a word that looks like a number
    t.define("quit", {65});        // bye
    t.define("odd", {}, 3);        // odd flags: ignored
    t.define("cmd", {16, 8, 0}, kCommandBit);
    t.define("imm", {16, 4, 0}, kImmediateBit);
    // The dictionary is searched before a token is tried as a number, so "7" pushes 70. Names are
    // case-sensitive, and a variable such as base pushes its address. An error ends the line but
    // keeps what was already pushed, so "1 nosuch 2" leaves the 1; a word that quits gives 1 and
    // also drops the rest.
    struct Case {
        const char* text;
        int rc;
        std::vector<int> stack;
        const char* err;
    } cases[] = {
        {"1 2  -3", 0, {1, 2, -3}, ""},
        {"five 7", 0, {5, 70}, ""},
        {"base", 0, {0x4108}, ""},
        {"(*BOTTOM*) odd", 0, {}, ""},
        {"1 nosuch 2", -1, {1}, "nosuch ?\n"},
        {"1 quit 2", 1, {1}, ""},
        {"cmd", 0, {8}, ""},
        {"imm 1", -1, {}, "imm is immediate word\n"},
        {"Base", -1, {}, "Base ?\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        vm::clear_stacks(m);
        t.err.text.clear();
        EXPECT_EQ(interpret_string(m, c.text), c.rc);
        EXPECT_EQ(t.stack(), c.stack);
        EXPECT_EQ(t.err.text, c.err);
    }
}

TEST_F(Interp, CommandWordRefusedFromAFile) {
    // The same word runs when it comes from a string, so the refusal depends on the input source.
    // The 1 before it stays on the stack and the 2 after it is never reached.
    t.define("cmd", {16, 8, 0}, kCommandBit);
    from_file("1\ncmd 2\n");
    EXPECT_EQ(interpret(m), -1);
    EXPECT_EQ(t.err.text, "cmd is command word\n");
    EXPECT_EQ(t.stack(), std::vector<int>{1});
}

TEST_F(Interp, PushOntoFullStackFails) {
    for (int i = 0; i < layout::kStackCells; ++i) vm::data_push(m, i);
    // A number and a variable's address are both pushed by the interpreter itself, so each needs
    // its own check for room. The error must not stay set in the machine, and the depth must not
    // change.
    struct Case {
        const char* text;
    } cases[] = {{"1"}, {"base"}};
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        t.err.text.clear();
        EXPECT_EQ(interpret_string(m, c.text), -1);
        EXPECT_EQ(t.err.text, "stack overflow\n");
        EXPECT_EQ(vm::vm_error(m), 0);
        EXPECT_EQ(vm::data_depth(m), layout::kStackCells);
    }
}

TEST_F(Interp, CompileModeOneEndsTheInterpretation) {
    // What the closing bracket leaves behind: the nested interpretation stops after the word.
    from_string("1 2");
    m.compile_mode = 1;
    EXPECT_EQ(interpret(m), 0);
    EXPECT_EQ(t.stack(), std::vector<int>{1});
    // The blank after the 1 was taken with the token, so the caller can go on directly at the 2.
    EXPECT_STREQ(m.ctx.cursor, "2");
}

TEST_F(Interp, InterpretStringGivesTheInputSourceBack) {
    from_string("outer");
    EXPECT_EQ(interpret_string(m, "1"), 0);
    EXPECT_STREQ(m.ctx.cursor, "outer");
}

TEST_F(Interp, RunWordRunsOnlyPlainCodeWords) {
    t.define("plain", {16, 1, 0});
    t.define("defn", {16, 2, 0}, kDefinitionBit);
    // Only the first runs. A definition word, a variable and an unknown name are passed over,
    // still with result 0, and the caller's input stays where it was.
    struct Case {
        const char* name;
        std::vector<int> stack;
    } cases[] = {{"plain", {1}}, {"defn", {}}, {"base", {}}, {"nosuch", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vm::clear_stacks(m);
        from_string("left over");
        EXPECT_EQ(run_word(m, c.name), 0);
        EXPECT_EQ(t.stack(), c.stack);
        EXPECT_STREQ(m.ctx.cursor, "left over");
    }
}

TEST_F(Interp, NestingIsBounded) {
    // Starting at the limit makes the next level the one too many. The refusal must leave the
    // counter as it was, or later calls would be measured against a wrong depth.
    m.nesting = kMaxNesting;
    EXPECT_EQ(interpret_string(m, "1"), -1);
    EXPECT_EQ(t.err.text, "Stack overflow!\n");
    EXPECT_EQ(m.nesting, kMaxNesting);
}

}  // namespace
}  // namespace wexla::dict
