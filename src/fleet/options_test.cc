// Tests of the command line: each option in its forms, the words after --, and the lines that
// are refused with their reason.
#include "fleet/options.h"

#include <gtest/gtest.h>

namespace wexla::fleet {
namespace {

// Mixes the separate and the joined form in one long command line, then covers -jN, the defaults,
// --list and the early returns with short ones.
TEST(FleetOptions, ReadsEveryOptionInItsForms) {
    Options o;
    std::string error;
    ASSERT_TRUE(parse_options({"-j",
                               "4",
                               "--timeout",
                               "2.5",
                               "--out=runs",
                               "--junit",
                               "j.xml",
                               "--tap",
                               "--ser2net",
                               "a.yaml",
                               "--ser2net=b.yaml",
                               "--host",
                               "lab",
                               "--wexla",
                               "./w",
                               "ports.txt",
                               "--",
                               "include",
                               "--x",
                               "--",
                               "bye"},
                              &o, &error))
        << error;
    // From here on each field is compared, so an option that took its neighbour's value would show
    // up.
    EXPECT_EQ(o.jobs, 4);
    // 2.5 seconds: the single decimal 5 is scaled to 500 and added to 2000.
    EXPECT_EQ(o.timeout_ms, 2500);
    EXPECT_EQ(o.out_dir, "runs");
    EXPECT_EQ(o.junit, "j.xml");
    EXPECT_TRUE(o.tap);
    // One file was given apart and one joined; both are kept, in the order of the command line.
    EXPECT_EQ(o.ser2net, (std::vector<std::string>{"a.yaml", "b.yaml"}));
    EXPECT_EQ(o.host, "lab");
    EXPECT_EQ(o.wexla, "./w");
    EXPECT_EQ(o.ports, "ports.txt");
    // Everything after the first -- is a word, options and -- included.
    EXPECT_EQ(o.words, (std::vector<std::string>{"include", "--x", "--", "bye"}));

    // A fresh Options, since parse_options sets only what it reads and would leave the earlier
    // values standing.
    Options d;
    ASSERT_TRUE(parse_options({"-j12", "--timeout=30", "-", "--", "bye"}, &d, &error)) << error;
    // The value stuck to the short option, with neither a space nor an =.
    EXPECT_EQ(d.jobs, 12);
    EXPECT_EQ(d.timeout_ms, 30000);
    // Not given this time, so the default has to remain.
    EXPECT_EQ(d.out_dir, "fleet-out");
    // The lone dash must reach ports unchanged, because main.cc compares with "-" to read standard
    // input.
    EXPECT_EQ(d.ports, "-");
    EXPECT_FALSE(d.tap);

    Options l;
    // Neither -- nor words nor a ports file: --list lifts the need for words, and the ser2net file
    // supplies the ports.
    ASSERT_TRUE(parse_options({"--list", "--ser2net", "a.yaml"}, &l, &error)) << error;
    EXPECT_TRUE(l.list);
    EXPECT_TRUE(l.words.empty());

    Options h;
    // No ports and no words, yet true: help and version return before those checks.
    ASSERT_TRUE(parse_options({"--help"}, &h, &error));
    EXPECT_TRUE(h.help);
    ASSERT_TRUE(parse_options({"-V"}, &h, &error));
    EXPECT_TRUE(h.version);
}

// Each line has one mistake in it, so the message does not hinge on which check comes first; the
// bare "ports" alone lacks its --.
TEST(FleetOptions, RefusesWhatCannotRunWithTheReason) {
    const struct {
        std::vector<std::string> args;
        // The whole message is compared, so a change of wording in parse_options has to be made
        // here too.
        std::string error;
    } cases[] = {
        {{"ports"}, "no words to run: give them after --"},
        {{"ports", "--"}, "no words to run after --"},
        {{"--", "bye"}, "no ports: give a ports file (or -) or --ser2net FILE"},
        {{"a", "b", "--", "bye"}, "one ports file only, not a and b"},
        {{"-j", "0", "p", "--", "bye"}, "-j takes a number from 1 to 10000, not \"0\""},
        {{"--jobs=x", "p", "--", "bye"}, "--jobs takes a number from 1 to 10000, not \"x\""},
        {{"--timeout", "0", "p", "--", "bye"}, "--timeout takes seconds (more than 0), not \"0\""},
        {{"--timeout", "1.2345", "p", "--", "bye"},
         "--timeout takes seconds (more than 0), not \"1.2345\""},
        {{"--timeout", "-3", "p", "--", "bye"},
         "--timeout takes seconds (more than 0), not \"-3\""},
        {{"--timeout"}, "--timeout needs a value"},
        {{"--out=", "p", "--", "bye"}, "--out needs a value"},
        {{"--verbose", "p", "--", "bye"}, "unknown option --verbose"},
        {{"--host", "h", "p", "--", "bye"}, "--host is for the accepters of --ser2net files"},
    };
    for (const auto& c : cases) {
        // Names the failing case by its expected message, as all cases share the same two checks.
        SCOPED_TRACE(c.error);
        // New for each case, so nothing set by a line refused halfway leaks into the next.
        Options o;
        std::string error;
        EXPECT_FALSE(parse_options(c.args, &o, &error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace wexla::fleet
