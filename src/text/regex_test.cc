// Tests of streamed regular-expression matching: where a match settles, what it captures,
// that the pieces a text comes in change neither, bad patterns, runaway patterns, the window.
#include "text/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wexla::text {
namespace {

std::shared_ptr<const Regex> compiled(const std::string& pattern) {
    std::string error;
    auto re = Regex::compile(pattern, &error);
    EXPECT_TRUE(re) << pattern << ": " << error;
    return re;
}

// What feeding a text in the pieces given found: the offset (in the whole text) of the byte
// that settled the first match, the pattern and the captures; at -1 when nothing settled.
struct Found {
    int at = -1;
    int pattern = -1;
    int length = 0;
    std::array<std::string, kRegexCaptures> groups;
    bool operator==(const Found& o) const {
        return at == o.at && pattern == o.pattern && length == o.length && groups == o.groups;
    }
};

// A pattern compiled with a definition that no wait runs costs no machine code (nor the
// executable memory it lives in); the first stream that matches with it makes it, once.
TEST(Regex, MachineCodeIsMadeWhenAStreamFirstMatchesWithThePattern) {
    auto re = compiled("login: *([a-z]+)");
    EXPECT_EQ(re->jit_size(), 0u);
    RegexHit hit;
    {
        RegexStream s;
        s.add(re);
        EXPECT_TRUE(s.feed(reinterpret_cast<const uint8_t*>("login: root\n"), 12, &hit));
        EXPECT_EQ(hit.groups[1], "root");
    }
    if (!Regex::jit_available()) GTEST_SKIP() << "no JIT for this machine";
    size_t made = re->jit_size();
    EXPECT_GT(made, 0u);
    RegexStream again;
    again.add(re);
    EXPECT_EQ(re->jit_size(), made);
}

Found feed_in_pieces(const std::vector<std::string>& patterns, const std::string& text,
                     const std::vector<size_t>& cuts) {
    RegexStream s;
    for (const auto& p : patterns) s.add(compiled(p));
    Found f;
    size_t start = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(text.size());
    for (size_t end : ends) {
        if (end <= start) continue;
        RegexHit hit;
        if (s.feed(reinterpret_cast<const uint8_t*>(text.data() + start),
                   static_cast<int>(end - start), &hit)) {
            f.at = static_cast<int>(start) + hit.used - 1;
            f.pattern = hit.pattern;
            f.length = hit.length;
            f.groups = hit.groups;
            return f;
        }
        start = end;
    }
    return f;
}

struct Case {
    std::vector<std::string> patterns;
    std::string text;
    int at;       // the byte that settles the match, -1 for none
    int pattern;  // which one
    std::vector<std::string> groups;
};

// Each case: where its match settles, and which text it holds.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        // A repeat at the end of the pattern settles at the first byte past it.
        {{"IP: ([0-9.]+)"}, "eth0 IP: 10.0.0.17\r\nok", 18, 0, {"IP: 10.0.0.17", "10.0.0.17"}},
        {{"\\[root@node-(\\d+) ~\\]# "},
         "login ok\r\n[root@node-17 ~]# ",
         27,
         0,
         {"[root@node-17 ~]# ", "17"}},
        // The leftmost match, as the whole text gives it: the b waits until a.*c is decided.
        {{"a.*c|b"}, "abxc\n", 4, 0, {"abxc"}},
        {{"a.*c|b"}, "ab\nb", 2, 0, {"b"}},
        {{"x|abc"}, "abx", 2, 0, {"x"}},
        // A word boundary or a line end at the end of what arrived is not yet certain.
        {{"foo\\b"}, "foobar foo.", 10, 0, {"foo"}},
        {{"(?m)^ok$"}, "ok?\nok\n", 6, 0, {"ok"}},
        {{"(a)|(b)"}, "xxb", 2, 0, {"b", "", "b"}},
        // Never an empty match.
        {{"x*"}, "abxxy", 4, 0, {"xx"}},
        // The same byte settles two: the longer wins, then the one added first.
        {{"in:", "login:"}, "login:", 5, 1, {"login:"}},
        {{"a[b]", "ab"}, "xab", 2, 0, {"ab"}},
        {{"ab", "a[b]"}, "xab", 2, 0, {"ab"}},
        // The earliest settling byte wins over a longer match settled later.
        {{"password: ", "word"}, "password: ", 7, 1, {"word"}},
        {{"NEVER"}, "never ever", -1, -1, {}},
        // Ten captures at most; groups past 9 are not kept.
        {{"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)"},
         "abcdefghijk",
         10,
         0,
         {"abcdefghijk", "a", "b", "c", "d", "e", "f", "g", "h", "i"}},
        // A look-behind sees bytes of an earlier piece, even after the text before was dropped.
        {{"(?<=user )[a-z]+\\n"}, std::string(5000, '.') + "user bob\n", 5008, 0, {"bob\n"}},
    };
    return all;
}

Found want(const Case& c) {
    Found f;
    f.at = c.at;
    f.pattern = c.pattern;
    for (size_t g = 0; g < c.groups.size(); ++g) f.groups[g] = c.groups[g];
    f.length = c.at < 0 ? 0 : static_cast<int>(c.groups[0].size());
    return f;
}

TEST(RegexStream, SettlesAtTheFirstCertainByteWithItsCaptures) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.patterns[0] + " on " + c.text.substr(0, 40));
        EXPECT_EQ(feed_in_pieces(c.patterns, c.text, {}), want(c));
    }
}

TEST(RegexStream, EveryCutGivesTheSameByteAndCaptures) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.patterns[0] + " on " + c.text.substr(0, 40));
        Found whole = want(c);
        if (c.text.size() > 200) {
            // The long texts: a cut near each interesting place.
            for (size_t cut = c.text.size() - 12; cut < c.text.size(); ++cut)
                EXPECT_EQ(feed_in_pieces(c.patterns, c.text, {cut}), whole) << "cut " << cut;
            continue;
        }
        for (size_t cut = 1; cut < c.text.size(); ++cut)
            EXPECT_EQ(feed_in_pieces(c.patterns, c.text, {cut}), whole) << "cut " << cut;
        for (size_t a = 1; a < c.text.size(); ++a)
            for (size_t b = a + 1; b < c.text.size(); ++b)
                EXPECT_EQ(feed_in_pieces(c.patterns, c.text, {a, b}), whole)
                    << "cuts " << a << " " << b;
        std::vector<size_t> every;
        for (size_t i = 1; i < c.text.size(); ++i) every.push_back(i);
        EXPECT_EQ(feed_in_pieces(c.patterns, c.text, every), whole) << "byte by byte";
    }
}

TEST(RegexStream, BytesAfterTheMatchAreLeftAndMatchedAfresh) {
    RegexStream s;
    s.add(compiled("n=(\\d+);"));
    std::string text = "n=1;n=22;n=333;";
    RegexHit hit;
    std::vector<std::string> got;
    size_t at = 0;
    while (at < text.size() && s.feed(reinterpret_cast<const uint8_t*>(text.data() + at),
                                      static_cast<int>(text.size() - at), &hit)) {
        got.push_back(hit.groups[1]);
        at += static_cast<size_t>(hit.used);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"1", "22", "333"}));
    EXPECT_EQ(at, text.size());
}

TEST(RegexStream, MatchesSpanTheWindowAndNoMore) {
    auto spans = [](size_t filler) {
        RegexStream s;
        s.add(compiled("<([^>]*)>"));
        std::string text = "<" + std::string(filler, 'x') + ">";
        size_t most = 0;
        RegexHit hit;
        for (size_t at = 0; at < text.size(); at += 100) {
            size_t n = std::min<size_t>(100, text.size() - at);
            if (s.feed(reinterpret_cast<const uint8_t*>(text.data() + at), static_cast<int>(n),
                       &hit))
                return true;
            most = std::max(most, s.held());
        }
        EXPECT_LE(most, static_cast<size_t>(kRegexWindow + 100));
        return false;
    };
    EXPECT_TRUE(spans(kRegexWindow - 200));
    EXPECT_FALSE(spans(kRegexWindow * 3));
}

TEST(RegexStream, RunawayPatternGivesUpOnceAndTheStreamGoesOn) {
    RegexStream s;
    s.add(compiled("(a+)+b"));
    std::string as(3000, 'a');
    as += 'c';
    RegexHit hit;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(
            s.feed(reinterpret_cast<const uint8_t*>(as.data()), static_cast<int>(as.size()), &hit));
    auto messages = s.take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "wait: pattern \"(a+)+b\": match limit exceeded");
    std::string next = "aab";
    ASSERT_TRUE(
        s.feed(reinterpret_cast<const uint8_t*>(next.data()), static_cast<int>(next.size()), &hit));
    EXPECT_EQ(hit.groups[0], "aab");
    EXPECT_TRUE(s.take_messages().empty());
}

TEST(Regex, BadPatternsNameTheFaultAndTheOffset) {
    struct Bad {
        std::string pattern, error;
    } bad[] = {
        {"a(b", "missing closing parenthesis at 3"},
        {"[a-", "missing terminating ] for character class at 3"},
        {"*x", "quantifier does not follow a repeatable item at 0"},
        {"x\\", "\\ at end of pattern at 2"},
        {"\\Gca|c", "\\G (where a search starts) is not taken in a wait at 0"},
        {"ok\\Q\\E\\G", "\\G (where a search starts) is not taken in a wait at 6"},
    };
    for (const Bad& b : bad) {
        std::string error;
        EXPECT_EQ(Regex::compile(b.pattern, &error), nullptr) << b.pattern;
        EXPECT_EQ(error, b.error);
    }
    // A \G that is text, not the anchor.
    for (const char* text : {"\\\\G", "\\Q\\G\\E", "\\Q\\\\E\\\\G"}) compiled(text);
    RegexCache cache;
    std::string error;
    EXPECT_EQ(cache.get("a(b", &error), nullptr);
    EXPECT_EQ(cache.size(), 0u);
    auto first = cache.get("ok+", &error);
    EXPECT_EQ(cache.get("ok+", &error), first);
    EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace wexla::text
