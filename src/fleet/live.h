// The live view on a terminal: a table of the running ports at the bottom, redrawn in place,
// with the finished ones scrolling above it.
#pragma once

#include <string>
#include <vector>

namespace wexla::fleet {

struct LiveRow {
    std::string name;
    double seconds;
    std::string last;  // its last line of output, already made safe
};

/// The table's lines, one per row: the name padded to the longest one, the whole seconds,
/// then the last line, each cut to width - 1 characters so that none wraps. When the rows
/// do not fit in max_lines, the last line shown says how many more run.
std::vector<std::string> table_lines(const std::vector<LiveRow>& rows, size_t width,
                                     size_t max_lines);

/// What to write to replace the table of drawn lines shown last (the cursor below it): it is
/// cleared, the finished lines written in its place, and the new table under them.
std::string redraw(size_t drawn, const std::vector<std::string>& finished,
                   const std::vector<std::string>& table);

}  // namespace wexla::fleet
