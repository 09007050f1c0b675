// Fuzz target: one or two patterns and a text (pattern NUL pattern NUL text, or pattern NUL
// text), the text fed to a regex stream whole and again in pieces whose sizes come from the
// first byte. Both must find the same matches at the same bytes with the same captures;
// a pattern that gives up on the text (a limit) may do so at other places, so such inputs
// are only run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "text/regex.h"

namespace {

using wexla::text::Regex;
using wexla::text::RegexHit;
using wexla::text::RegexStream;

struct Found {
    size_t at;
    int pattern;
    std::array<std::string, wexla::text::kRegexCaptures> groups;
    bool operator==(const Found&) const = default;
};

// Every match in order, the text fed in pieces of the sizes given (cycled), or whole.
std::vector<Found> matches(const std::vector<std::shared_ptr<const Regex>>& res,
                           const std::string& text, const std::vector<size_t>& sizes,
                           bool* gave_up) {
    RegexStream s;
    for (const auto& re : res) s.add(re);
    std::vector<Found> out;
    size_t at = 0, piece = 0;
    while (at < text.size()) {
        size_t n = text.size() - at;
        if (!sizes.empty()) n = std::min(n, sizes[piece++ % sizes.size()]);
        RegexHit hit;
        if (s.feed(reinterpret_cast<const uint8_t*>(text.data() + at), static_cast<int>(n), &hit)) {
            at += static_cast<size_t>(hit.used);
            out.push_back({at - 1, hit.pattern, hit.groups});
        } else {
            at += n;
        }
        if (s.held() > static_cast<size_t>(wexla::text::kRegexWindow) + n + 256) {
            std::fprintf(stderr, "fuzz_regex: %zu bytes held\n", s.held());
            std::abort();
        }
    }
    if (!s.take_messages().empty()) *gave_up = true;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    std::string in(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<std::string> parts;
    size_t from = 0;
    while (parts.size() < 2) {
        size_t nul = in.find('\0', from);
        if (nul == std::string::npos) break;
        parts.push_back(in.substr(from, nul - from));
        from = nul + 1;
    }
    if (parts.empty()) return 0;
    std::string text = in.substr(from);
    if (text.size() > 3000) text.resize(3000);  // within the window: no start is dropped
    std::vector<std::shared_ptr<const Regex>> res;
    for (const std::string& p : parts) {
        if (p.size() > 200) return 0;
        std::string error;
        auto re = Regex::compile(p, &error);
        if (!re) return 0;
        res.push_back(re);
    }
    // Piece sizes from the first byte: 1 to 8 sizes of 1 to 16 bytes.
    uint32_t seed = data[0] * 2654435761u + 1;
    std::vector<size_t> sizes(1 + data[0] % 8);
    for (size_t& n : sizes) {
        seed = seed * 1103515245u + 12345u;
        n = 1 + (seed >> 16) % 16;
    }
    bool gave_up = false;
    std::vector<Found> whole = matches(res, text, {}, &gave_up);
    std::vector<Found> pieces = matches(res, text, sizes, &gave_up);
    std::vector<Found> bytes = matches(res, text, {1}, &gave_up);
    if (!gave_up && (whole != pieces || whole != bytes)) {
        std::fprintf(stderr, "fuzz_regex: the pieces found other matches than the whole text\n");
        std::abort();
    }
    return 0;
}
