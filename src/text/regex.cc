// PCRE2 behind the Regex, RegexCache and RegexStream of regex.h.
#include "text/regex.h"

#include <algorithm>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace wexla::text {
namespace {

// What one match may cost before it gives up: a pattern that backtracks without end on the
// text (nested repeats) stops at these and reports it, instead of hanging the wait.
constexpr uint32_t kMatchLimit = 2'000'000;
constexpr uint32_t kDepthLimit = 10'000;
constexpr uint32_t kHeapLimitKb = 16 * 1024;

pcre2_code* code_of(void* p) { return static_cast<pcre2_code*>(p); }

std::string error_text(int code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, sizeof buf);
    if (n < 0) return "error " + std::to_string(code);
    return std::string(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// Where the pattern asks for \G, outside \Q...\E; npos when it does not. \G holds where a
// search starts, and a stream's searches start where its pieces happened to end: the match
// would depend on how the text was cut.
size_t search_start_anchor(std::string_view p) {
    bool quoted = false;
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        if (p[i] != '\\') continue;
        char c = p[i + 1];
        if (quoted) {
            if (c == 'E') {
                quoted = false;
                ++i;
            }
            continue;  // any other backslash is itself
        }
        if (c == 'G') return i;
        if (c == 'Q') quoted = true;
        ++i;
    }
    return std::string_view::npos;
}

}  // namespace

std::shared_ptr<const Regex> Regex::compile(std::string_view pattern, std::string* error) {
    if (size_t at = search_start_anchor(pattern); at != std::string_view::npos) {
        if (error)
            *error = "\\G (where a search starts) is not taken in a wait at " + std::to_string(at);
        return nullptr;
    }
    int code = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0,
                                   &code, &offset, nullptr);
    if (!re) {
        if (error) *error = error_text(code) + " at " + std::to_string(offset);
        return nullptr;
    }
    std::shared_ptr<Regex> r(new Regex);
    r->pattern_ = std::string(pattern);
    r->code_ = re;
    uint32_t lookbehind = 0;
    pcre2_pattern_info(re, PCRE2_INFO_MAXLOOKBEHIND, &lookbehind);
    // At least one byte, so that ^ never matches where the held text was cut.
    r->context_ = std::max<int>(1, static_cast<int>(lookbehind));
    return r;
}

Regex::~Regex() { pcre2_code_free(code_of(code_)); }

size_t Regex::jit_size() const {
    size_t size = 0;
    pcre2_pattern_info(code_of(code_), PCRE2_INFO_JITSIZE, &size);
    return size;
}

bool Regex::jit_available() {
    uint32_t jit = 0;
    return pcre2_config(PCRE2_CONFIG_JIT, &jit) >= 0 && jit != 0;
}

void Regex::prepare_jit() const {
    if (jit_tried_) return;
    jit_tried_ = true;
    // Without a JIT (or when it declines the pattern) the interpreter matches: same results.
    pcre2_jit_compile(code_of(code_), PCRE2_JIT_PARTIAL_HARD);
}

std::shared_ptr<const Regex> RegexCache::get(std::string_view pattern, std::string* error) {
    auto it = held_.find(pattern);
    if (it != held_.end()) return it->second;
    std::shared_ptr<const Regex> re = Regex::compile(pattern, error);
    if (!re) return nullptr;
    if (held_.size() >= kLimit) held_.clear();  // streams that use them keep their own
    held_.emplace(std::string(pattern), re);
    return re;
}

struct RegexStream::Pattern {
    std::shared_ptr<const Regex> re;
    pcre2_match_data* data = nullptr;
    size_t from = 0;  ///< where in the window the next search starts; before it, context
    bool said = false;
    ~Pattern() { pcre2_match_data_free(data); }
};

RegexStream::RegexStream() {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    if (c) {
        pcre2_set_match_limit(c, kMatchLimit);
        pcre2_set_depth_limit(c, kDepthLimit);
        pcre2_set_heap_limit(c, kHeapLimitKb);
    }
    context_ = c;
}

RegexStream::~RegexStream() {
    patterns_.clear();
    pcre2_match_context_free(static_cast<pcre2_match_context*>(context_));
}

void RegexStream::add(std::shared_ptr<const Regex> re) {
    re->prepare_jit();
    auto p = std::make_unique<Pattern>();
    p->data = pcre2_match_data_create_from_pattern(code_of(re->code_), nullptr);
    p->re = std::move(re);
    patterns_.push_back(std::move(p));
}

void RegexStream::restart() {
    window_.clear();
    for (auto& p : patterns_) p->from = 0;
}

std::vector<std::string> RegexStream::take_messages() {
    std::vector<std::string> out;
    out.swap(messages_);
    return out;
}

int RegexStream::match(Pattern& p, size_t end) {
    if (!p.data) return PCRE2_ERROR_NOMEMORY;
    // Hard partial matching: a result is complete only when no byte after end could change
    // it, which is what makes the byte that settles a match independent of the pieces.
    return pcre2_match(code_of(p.re->code_), window_.data(), end, p.from,
                       PCRE2_PARTIAL_HARD | PCRE2_NOTEMPTY, p.data,
                       static_cast<pcre2_match_context*>(context_));
}

bool RegexStream::feed(const uint8_t* data, int n, RegexHit* hit) {
    if (n <= 0 || patterns_.empty()) return false;
    const size_t before = window_.size();
    window_.insert(window_.end(), data, data + n);
    const size_t end = window_.size();

    int best = -1;
    size_t best_end = 0, best_len = 0;
    for (int i = 0; i < size(); ++i) {
        Pattern& p = *patterns_[static_cast<size_t>(i)];
        int rc = match(p, end);
        if (rc == PCRE2_ERROR_NOMATCH) {
            p.from = end;  // no start up to here can ever match
            continue;
        }
        if (rc == PCRE2_ERROR_PARTIAL) {
            p.from = pcre2_get_ovector_pointer(p.data)[0];
            continue;
        }
        if (rc < 0) {
            // Gave up (a limit): this text is dropped for this pattern, the wait goes on.
            if (!p.said) {
                p.said = true;
                messages_.push_back("wait: pattern \"" + p.re->pattern() + "\": " + error_text(rc));
            }
            p.from = end;
            continue;
        }
        // Settled by one of the new bytes: find the first. A settled match stays settled as
        // bytes are added, so the first end at which it is complete is found by halving.
        size_t lo = before, hi = end;
        while (hi - lo > 1) {
            size_t mid = lo + (hi - lo) / 2;
            if (match(p, mid) >= 0)
                hi = mid;
            else
                lo = mid;
        }
        if (match(p, hi) < 0) continue;  // the captures of the first end (the probes lost them)
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(p.data);
        size_t len = ov[1] - ov[0];
        if (best < 0 || hi < best_end || (hi == best_end && len > best_len)) {
            best = i;
            best_end = hi;
            best_len = len;
            if (hit) {
                hit->pattern = i;
                hit->used = static_cast<int>(hi - before);
                hit->length = static_cast<int>(len);
                uint32_t pairs = pcre2_get_ovector_count(p.data);
                for (uint32_t g = 0; g < kRegexCaptures; ++g) {
                    std::string& text = hit->groups[g];
                    text.clear();
                    if (g >= pairs || ov[2 * g] == PCRE2_UNSET || ov[2 * g + 1] < ov[2 * g])
                        continue;
                    text.assign(reinterpret_cast<const char*>(window_.data() + ov[2 * g]),
                                ov[2 * g + 1] - ov[2 * g]);
                }
            }
        }
    }
    if (best >= 0) {
        restart();
        return true;
    }

    // Nothing settled: keep what an open match or a look-behind may still need, no more than
    // the window back from the end.
    size_t keep = end;
    for (auto& p : patterns_) {
        if (end - p->from > static_cast<size_t>(kRegexWindow))
            p->from = end - static_cast<size_t>(kRegexWindow);
        size_t need = p->from >= static_cast<size_t>(p->re->context_)
                          ? p->from - static_cast<size_t>(p->re->context_)
                          : 0;
        keep = std::min(keep, need);
    }
    if (keep > 0) {
        window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(keep));
        for (auto& p : patterns_) p->from -= keep;
    }
    return false;
}

}  // namespace wexla::text
