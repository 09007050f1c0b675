// Tests of the live table: rows that never wrap, the rows that do not fit, and the redraw
// that puts finished lines above the table.
#include "fleet/live.h"

#include <gtest/gtest.h>

namespace wexla::fleet {
namespace {

TEST(LiveTable, RowsAreAlignedAndCutToTheWidth) {
    std::vector<LiveRow> rows = {{"a", 3.9, "login: "},
                                 {"long-name", 125, "caf\xc3\xa9 and a long line of output"}};
    std::vector<std::string> lines = table_lines(rows, 30, 10);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "  a            3 s  login: ");
    // 29 characters: the é is one of them.
    EXPECT_EQ(lines[1], "  long-name  125 s  caf\xc3\xa9 and ");
    EXPECT_TRUE(table_lines({}, 80, 10).empty());
}

TEST(LiveTable, RowsThatDoNotFitAreCounted) {
    std::vector<LiveRow> rows;
    for (int i = 0; i < 5; ++i) rows.push_back({"p" + std::to_string(i), 1, ""});
    std::vector<std::string> lines = table_lines(rows, 80, 3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "  p1    1 s  ");
    EXPECT_EQ(lines[2], "  ... and 3 more running");
    EXPECT_EQ(table_lines(rows, 80, 5).size(), 5u);
}

TEST(LiveTable, RedrawClearsTheOldTableAndPutsFinishedLinesAbove) {
    EXPECT_EQ(redraw(0, {}, {"  a 1 s"}), "  a 1 s\n");
    EXPECT_EQ(redraw(2, {"PASS a 1.0 s"}, {"  b 2 s"}), "\r\x1b[2A\x1b[JPASS a 1.0 s\n  b 2 s\n");
    EXPECT_EQ(redraw(1, {}, {}), "\r\x1b[1A\x1b[J");
}

}  // namespace
}  // namespace wexla::fleet
