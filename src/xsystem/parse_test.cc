// Tests of the xsystem tokenizer, the stage list and the command-line parser.
#include "xsystem/parse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/string_output.h"

namespace wexla::xsystem {
namespace {

// One line per list: each stage as command, [arguments], <in, >out, >>append, joined by " | ".
// The pipe flags are checked against the stage's place at the same time.
std::string render(const StageList& list) {
    std::string r;
    // The count is taken before the walk because the pipe flag check needs to know which stage is
    // last.
    int n = list.size(), i = 0;
    // The list is a ring, so the walk has to stop at the sentinel; a test for null would never end
    // it.
    for (Stage* s = list.first(); s != list.end(); s = s->next.get(), ++i) {
        if (i) r += " | ";
        r += s->command;
        if (!s->arguments.empty()) r += " [" + s->arguments + "]";
        if (!s->input_file.empty()) r += " <" + s->input_file;
        if (!s->output_file.empty()) r += " >" + s->output_file;
        if (!s->append_file.empty()) r += " >>" + s->append_file;
        // With three stages, i = 0 must have only pipe_out, i = 1 both flags and i = 2 only
        // pipe_in. A mismatch goes into the text, so the comparison with the expected string fails
        // and shows the stage.
        if (s->pipe_in != (i > 0) || s->pipe_out != (i < n - 1)) r += " (bad pipe flags)";
    }
    return r;
}

constexpr char kSyntax[] = "xsystem: syntax error\n";
constexpr char kMissing[] = "xsystem: missing filename\n";

// Each line is parsed into a fresh list, and both the return value and the exact message are
// compared. Several redirections of one kind leave the last name, and ">" and ">>" displace each
// other, so "a >> b > c" keeps only c.
TEST(XsystemParse, CommandLines) {
    struct Case {
        std::string line;
        int rc;
        const char* stages;  // render() of the list, when rc > 0
        const char* err;
    } cases[] = {
        {"", -1, "", kSyntax},
        {"     ", -1, "", kSyntax},
        {"| a", -1, "", kSyntax},
        {"a |", -1, "", kSyntax},
        {"a || b", -1, "", kSyntax},
        {"a | | b", -1, "", kSyntax},
        {"> f", -1, "", kSyntax},
        {"a | <f", -1, "", kSyntax},
        {"a >", -1, "", kMissing},
        {"a > > b", -1, "", kMissing},
        {"a >> | b", -1, "", kMissing},
        {"a < > b", -1, "", kMissing},
        {"a <", -1, "", kMissing},
        {"  a  ", 1, "a", ""},
        {"sort < a > b", 1, "sort <a >b", ""},
        {"<a sort", 1, "sort <a", ""},
        {">out echo hi", 1, "echo [hi] >out", ""},
        {"echo a   b", 1, "echo [a b]", ""},
        {"a >> b > c", 1, "a >c", ""},
        {"a > b >> c", 1, "a >>c", ""},
        {"a < x < y", 1, "a <y", ""},
        {"a>b", 1, "a >b", ""},
        {"a>>b<c", 1, "a <c >>b", ""},
        {"a|b", 2, "a | b", ""},
        {"a | b", 2, "a | b", ""},
        {"a x | b y | c > f", 3, "a [x] | b [y] | c >f", ""},
        {"find \"a b\" x", 1, "find [\"a b\" x]", ""},
        {"find \"a | b > c\" x", 1, "find [\"a | b > c\" x]", ""},
        {"a\"b c\"d e", 1, "a\"b c\"d [e]", ""},
        {"echo > \"my file\"", 1, "echo >\"my file\"", ""},
        // An unmatched quote is a plain character; what follows it is read as usual.
        {"echo \"abc def", 1, "echo [\"abc def]", ""},
        {"echo \"x|y", 2, "echo [\"x] | y", ""},
        {"dir\t/w", 1, "dir\t/w", ""},
        {"echo a\tb c", 1, "echo [a\tb c]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("line: " + c.line);
        StageList list;
        StringOutput err;
        EXPECT_EQ(parse_command(c.line.c_str(), list, err), c.rc);
        EXPECT_EQ(err.text, c.err);
        // A refused line has released its list, so there are no stages left to compare.
        if (c.rc > 0) {
            EXPECT_EQ(render(list), c.stages);
        }
    }
}

// A word may have 125 bytes, since the 126th holds the NUL. Argument text also counts a blank
// before each word: 62 and 61 bytes give 1 + 62 + 1 + 61 + 1 = 126 and pass, while 62 and 62 give
// 127 and are refused.
TEST(XsystemParse, WordsAndArgumentTextsPastTheirBuffersAreRefused) {
    const std::string w125(125, 'w'), w126(126, 'w');
    const std::string a124(124, 'a'), a125(125, 'a');
    struct Case {
        std::string line;
        int rc;
    } cases[] = {
        {w125, 1},
        {w126, -1},
        {"cat " + w126, -1},
        {"cat > " + w126, -1},
        {"\"" + std::string(123, 'q') + "\"", 1},  // 125 bytes with its quotes
        {"\"" + std::string(124, 'q') + "\"", -1},
        {"cat " + a124, 1},  // the text " " + 124 bytes and its NUL fill the 126 bytes
        {"cat " + a125, -1},
        {"cat " + std::string(62, 'a') + " " + std::string(61, 'b'), 1},
        {"cat " + std::string(62, 'a') + " " + std::string(62, 'b'), -1},
        {"cat " + a125 + " | cat " + a124, -1},
        {"cat " + a124 + " | cat " + a124, 2},  // emptied at each pipe
        {std::string(10000, 'x'), -1},
        {"echo" + std::string(10000, ' ') + "x", 1},
        {[] {
             std::string s = "echo";
             // Each word adds two bytes, so 62 words make 124 and the 63rd would need 127 with the
             // NUL: the total is refused though every word is short.
             for (int i = 0; i < 5000; ++i) s += " a";
             return s;
         }(),
         -1},
    };
    for (const Case& c : cases) {
        // The trace shows the length and at most 40 bytes, as some lines run to 10000.
        SCOPED_TRACE("length " + std::to_string(c.line.size()) + ": " + c.line.substr(0, 40));
        StageList list;
        StringOutput err;
        EXPECT_EQ(parse_command(c.line.c_str(), list, err), c.rc);
        // An overlong file name also gives the syntax error, because the parser tests for it
        // before it reports a missing name.
        EXPECT_EQ(err.text, c.rc < 0 ? kSyntax : "");
        if (c.rc > 0) {
            for (Stage* s = list.first(); s != list.end(); s = s->next.get()) {
                EXPECT_LT(s->command.size(), kTokenSize);
                // The stage holds its arguments without the leading blank; the 1 puts it back, and
                // the strict comparison leaves room for the NUL.
                EXPECT_LT(s->arguments.size() + 1, kArgTextSize);
            }
        }
    }
}

TEST(XsystemParse, LongPipelineBuildsAndReleases) {
    std::string line = "a";
    // Starts at 1 because the line already has its first stage: 4999 bars make 5000 stages.
    for (int i = 1; i < 5000; ++i) line += "|a";
    StageList list;
    StringOutput err;
    ASSERT_EQ(parse_command(line.c_str(), list, err), 5000);
    EXPECT_EQ(list.size(), 5000);
    // A second parse into the same list replaces it.
    EXPECT_EQ(parse_command("b | c", list, err), 2);
    // Nothing of the 5000 earlier stages may remain, since parsing begins by releasing the old
    // ring.
    EXPECT_EQ(render(list), "b | c");
}

TEST(XsystemParse, NextTokenKindsAndPositions) {
    const char* line = " a>>b|c <d>e\"f >\"  ";
    const char* pos = line;
    char buf[kTokenSize];
    std::vector<std::string> got;
    // The buffer is read for words alone; the other kinds leave it untouched and are recorded by
    // their number.
    for (int t; (t = next_token(pos, buf)) != kTokEnd;)
        got.push_back(t == kTokWord ? std::string("w:") + buf : std::to_string(t));
    EXPECT_EQ(got, (std::vector<std::string>{"w:a", "4", "w:b", "2", "w:c", "5", "w:d", "3",
                                             "w:e\"f >\""}));
    // The trailing blanks are skipped before the end is reported, so pos rests on the NUL.
    EXPECT_EQ(*pos, '\0');
    EXPECT_EQ(next_token(pos, buf), kTokEnd);  // the end stays the end
    EXPECT_EQ(pos, line + std::char_traits<char>::length(line));
}

TEST(XsystemParse, StageListSentinelRing) {
    StageList list;
    ASSERT_TRUE(list.create());
    Stage* sentinel = list.end();
    EXPECT_EQ(list.first(), sentinel);  // no stage: the sentinel's next is itself
    // Records never move once allocated, so this pointer stays valid through later additions until
    // the release.
    Stage* a = list.add();
    a->command = "a";
    EXPECT_EQ(a, sentinel);  // the old sentinel becomes the stage
    Stage* b = list.add();
    b->command = "b";
    EXPECT_EQ(list.first(), a);
    EXPECT_EQ(a->next.get(), b);
    EXPECT_EQ(b->next.get(), list.end());
    EXPECT_EQ(list.end()->next.get(), a);  // closed ring
    EXPECT_EQ(list.end()->command, "");
    EXPECT_EQ(list.size(), 2);
    // Frees a, b and the sentinel, so from here only the list itself may be asked. Its destructor
    // releases again, which does nothing without a sentinel.
    list.release();
    EXPECT_EQ(list.end(), nullptr);
}

}  // namespace
}  // namespace wexla::xsystem
