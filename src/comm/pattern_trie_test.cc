// Tests of the pattern trie: what it refuses and the byte at which each case fires.
#include "comm/pattern_trie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace wexla::comm {
namespace {

struct Fired {
    int case_number;  // -1: nothing fired
    int at;           // index of the byte that completed it
    bool operator==(const Fired&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Fired& f) {
    return os << "case " << f.case_number << " at " << f.at;
}

// Every case that fires while the input is fed, in order.
std::vector<Fired> feed(const std::vector<std::string>& patterns, const std::string& input) {
    PatternTrie trie;
    for (size_t k = 0; k < patterns.size(); ++k)
        EXPECT_EQ(trie.insert(patterns[k], static_cast<int>(k)), static_cast<int>(k));
    trie.finish();
    std::vector<Fired> out;
    for (size_t i = 0; i < input.size(); ++i) {
        int r = trie.step(static_cast<uint8_t>(input[i]));
        if (r >= 0) out.push_back({r, static_cast<int>(i)});
    }
    return out;
}

// The same through feed, in runs of at most run bytes, each run fed again from the byte
// after the one that fired.
std::vector<Fired> feed_runs(const std::vector<std::string>& patterns, const std::string& input,
                             int run) {
    PatternTrie trie;
    for (size_t k = 0; k < patterns.size(); ++k) trie.insert(patterns[k], static_cast<int>(k));
    trie.finish();
    std::vector<Fired> out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    int at = 0, n = static_cast<int>(input.size());
    while (at < n) {
        int len = std::min(run, n - at), used = -1;
        int r = trie.feed(bytes + at, len, &used);
        EXPECT_TRUE(r >= 0 ? used >= 1 && used <= len : used == len);
        if (r >= 0) out.push_back({r, at + used - 1});
        at += used;
    }
    return out;
}

TEST(PatternTrie, FiresAtTheFirstByteThatCompletesAPattern) {
    struct Case {
        std::vector<std::string> patterns;
        std::string input;
        std::vector<Fired> want;
    } cases[] = {
        {{"login:", "password:"}, "xlogin:", {{0, 6}}},
        {{"login:", "password:"}, "lpassword:", {{1, 9}}},
        {{"abc", "bd"}, "abd", {{1, 2}}},
        {{"abcd", "bc"}, "abce", {{1, 2}}},         // the shorter one inside the longer
        {{"abcd", "bc"}, "abcd", {{1, 2}}},         // and it fires first
        {{"ab", "bab"}, "abab", {{0, 1}, {0, 3}}},  // a match uses its text up: no bab
        {{"aab"}, "aaab", {{0, 3}}},                // a restart inside the partial match
        {{"bcd", "cd"}, "bcd", {{0, 2}}},           // two end at the same byte: the longer
        {{"xabc", "abc", "bc"}, "xabc yabc zbc", {{0, 3}, {1, 8}, {2, 12}}},
        {{"ab"}, std::string("a\0b", 3), {}},      // NUL matches nothing and breaks the run
        {{"\xff\x80"}, "\x7f\xff\x80", {{0, 2}}},  // every byte value is a character
        {{"ok"}, "okok", {{0, 1}, {0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(feed(c.patterns, c.input), c.want);
        for (int run : {2, 64}) EXPECT_EQ(feed_runs(c.patterns, c.input, run), c.want) << run;
    }
}

TEST(PatternTrie, RefusesPrefixEqualAndEmptyPatternsAmongOthers) {
    struct Case {
        std::vector<std::string> patterns;
    } cases[] = {
        {{"ab", "abc"}}, {{"abc", "ab"}}, {{"ab", "ab"}}, {{"", "a"}}, {{"a", ""}}, {{"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patterns[0] + "|" + c.patterns[1]);
        PatternTrie trie;
        EXPECT_EQ(trie.insert(c.patterns[0], 0), 0);
        EXPECT_EQ(trie.insert(c.patterns[1], 1), -1);
    }
}

TEST(PatternTrie, RefusesMoreNodesThanTheBlockHolds) {
    // Each pattern of n distinct characters takes n + 1 nodes; the root is the 256th.
    PatternTrie trie;
    std::string p(50, 'a');
    for (int k = 0; k < 5; ++k) {
        p[0] = static_cast<char>('A' + k);  // 5 x 51 = 255 nodes
        ASSERT_EQ(trie.insert(p, k), k);
    }
    EXPECT_EQ(trie.size(), 256);
    EXPECT_EQ(trie.insert("z", 5), -1);
}

TEST(PatternTrie, LoneEmptyPatternFiresAtAnyByte) {
    EXPECT_EQ(feed({""}, "xy"), (std::vector<Fired>{{0, 0}, {0, 1}}));
    EXPECT_EQ(feed_runs({""}, "xy", 2), (std::vector<Fired>{{0, 0}, {0, 1}}));
}

// The rule stated plainly: after each byte, of the patterns that end the text received since
// the last match, the longest fires.
std::vector<Fired> reference(const std::vector<std::string>& patterns, const std::string& in) {
    std::vector<Fired> out;
    std::string seen;
    for (size_t i = 0; i < in.size(); ++i) {
        seen += in[i];
        int best = -1;
        for (size_t k = 0; k < patterns.size(); ++k) {
            const std::string& p = patterns[k];
            if (p.size() <= seen.size() && seen.compare(seen.size() - p.size(), p.size(), p) == 0 &&
                (best < 0 || p.size() > patterns[best].size()))
                best = static_cast<int>(k);
        }
        if (best >= 0) {
            out.push_back({best, static_cast<int>(i)});
            seen.clear();
        }
    }
    return out;
}

TEST(PatternTrie, AgreesWithThePlainRuleOnRandomPatterns) {
    std::mt19937 rng(12345);
    // Patterns of a, b and c; the input also holds bytes that start none.
    auto text = [&](int min, int max, int letters = 3) {
        std::string s(std::uniform_int_distribution<int>(min, max)(rng), ' ');
        for (char& ch : s)
            ch = "abc\xe1"
                 "d"[std::uniform_int_distribution<int>(0, letters - 1)(rng)];
        return s;
    };
    for (int round = 0; round < 2000; ++round) {
        std::vector<std::string> patterns;
        int n = std::uniform_int_distribution<int>(1, 5)(rng);
        for (int tries = 0; static_cast<int>(patterns.size()) < n && tries < 50; ++tries) {
            std::string p = text(1, 5);
            bool clash = false;
            for (const auto& q : patterns)
                clash |= q.compare(0, p.size(), p) == 0 || p.compare(0, q.size(), q) == 0;
            if (!clash) patterns.push_back(p);
        }
        std::string input = text(0, 40, round % 2 == 0 ? 3 : 5);
        SCOPED_TRACE(input);
        std::vector<Fired> want = reference(patterns, input);
        ASSERT_EQ(feed(patterns, input), want);
        for (int run : {1, 3, 64}) ASSERT_EQ(feed_runs(patterns, input, run), want) << run;
    }
}

}  // namespace
}  // namespace wexla::comm
