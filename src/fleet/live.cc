// The live table: rows cut to the width, the redraw as cursor moves and a clear.
#include "fleet/live.h"

#include <algorithm>

namespace wexla::fleet {

namespace {

// The text cut to width characters of UTF-8 (continuation bytes take no room).
std::string cut(const std::string& s, size_t width) {
    // Bytes of the form 10xxxxxx continue a character, so they are passed over uncounted.
    size_t chars = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        // The test comes before the next lead byte is counted, so the kept last character has all
        // its bytes: é at width 1 keeps both.
        if (chars == width) break;
        ++chars;
    }
    return s.substr(0, i);
}

}  // namespace

std::vector<std::string> table_lines(const std::vector<LiveRow>& rows, size_t width,
                                     size_t max_lines) {
    std::vector<std::string> lines;
    if (max_lines == 0 || rows.empty()) return lines;
    size_t name_width = 0;
    for (const LiveRow& r : rows) name_width = std::max(name_width, r.name.size());
    // One line is held back for the count: 5 rows in 3 lines show 2 rows and "3 more"; max_lines 1
    // shows the count alone.
    size_t shown = rows.size() <= max_lines ? rows.size() : max_lines - 1;
    // The floor of 1 keeps a width of 0 from wrapping round to a huge size_t.
    size_t room = width > 1 ? width - 1 : 1;
    for (size_t i = 0; i < shown; ++i) {
        const LiveRow& r = rows[i];
        std::string secs = std::to_string(static_cast<long>(r.seconds)) + " s";
        std::string line = "  " + r.name + std::string(name_width - r.name.size(), ' ') + " " +
                           std::string(secs.size() < 6 ? 6 - secs.size() : 0, ' ') + secs + "  " +
                           r.last;
        lines.push_back(cut(line, room));
    }
    if (shown < rows.size())
        lines.push_back(
            cut("  ... and " + std::to_string(rows.size() - shown) + " more running", room));
    return lines;
}

std::string redraw(size_t drawn, const std::vector<std::string>& finished,
                   const std::vector<std::string>& table) {
    std::string out;
    // Back to column one, up over the old table, then clear to the end of the screen. Skipped for
    // 0, which terminals take as one line up.
    if (drawn > 0) out += "\r\x1b[" + std::to_string(drawn) + "A\x1b[J";
    for (const std::string& line : finished) out += line + "\n";
    for (const std::string& line : table) out += line + "\n";
    return out;
}

}  // namespace wexla::fleet
