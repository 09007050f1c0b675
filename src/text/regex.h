// Regular expressions (PCRE2) matched on a stream of bytes that arrives in pieces: a match
// is reported at the first byte that settles it, the same byte however the text was cut.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wexla::text {

/// The most bytes a match may span, from its first byte to the byte that settles it. A
/// longer match is not found: its start is dropped once it lies this far back.
constexpr int kRegexWindow = 4096;
/// Captures kept for a match: 0, the whole match, and groups 1 to 9.
constexpr int kRegexCaptures = 10;

/// One compiled pattern, shared by every stream that matches it.
class Regex {
  public:
    /// Compiles a Perl-compatible pattern. Returns nullptr and sets *error to PCRE2's message
    /// and the offset, as in "missing closing parenthesis at 3", when the pattern is bad.
    /// The machine code of the JIT (where the machine has one) is made when a stream first
    /// matches with it: a pattern compiled with its definition costs no executable memory
    /// and no time at start-up until a wait uses it.
    static std::shared_ptr<const Regex> compile(std::string_view pattern, std::string* error);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    const std::string& pattern() const { return pattern_; }
    /// The bytes of machine code the JIT made for it: 0 until a stream first matched with
    /// it, and always 0 where the machine has no JIT.
    size_t jit_size() const;
    /// Whether this build's PCRE2 has a JIT for this machine.
    static bool jit_available();

  private:
    Regex() = default;
    friend class RegexStream;
    /// Compiles the pattern's machine code, the first time only.
    void prepare_jit() const;
    std::string pattern_;
    void* code_ = nullptr;  ///< pcre2_code
    mutable bool jit_tried_ = false;
    int context_ = 1;  ///< bytes before a match start the pattern may look at
};

/// Compiled patterns by their text, so that entering a construct again compiles nothing.
/// Bounded: past kLimit different texts it starts afresh (a script that builds patterns
/// without end does not grow memory without end).
class RegexCache {
  public:
    static constexpr size_t kLimit = 256;
    /// The compiled form of pattern, compiled now if it is not held; nullptr with *error as
    /// Regex::compile gives it.
    std::shared_ptr<const Regex> get(std::string_view pattern, std::string* error);
    size_t size() const { return held_.size(); }

  private:
    std::map<std::string, std::shared_ptr<const Regex>, std::less<>> held_;
};

/// A match found by a RegexStream.
struct RegexHit {
    int pattern = -1;  ///< the pattern's index, in the order they were added
    int used = 0;      ///< bytes of the last feed up to and including the one that settled it
    int length = 0;    ///< bytes of the whole match (capture 0)
    std::array<std::string, kRegexCaptures> groups;  ///< an unset group is empty
};

/// Several patterns matched together on one stream of bytes. A pattern's match is settled
/// at the first byte after which no further byte could change it (the leftmost match, as
/// a match of the whole text would find it): so "([0-9]+)" settles at the first byte after
/// the digits, and the byte reported is the same whatever pieces the text came in. Among
/// patterns settled by the same byte the longer match wins, then the pattern added first.
/// After a match the stream starts afresh with the next byte; a match is never empty.
class RegexStream {
  public:
    RegexStream();
    ~RegexStream();
    RegexStream(const RegexStream&) = delete;
    RegexStream& operator=(const RegexStream&) = delete;

    /// Adds a pattern; its index is the number of patterns added before it.
    void add(std::shared_ptr<const Regex> re);
    int size() const { return static_cast<int>(patterns_.size()); }

    /// Feeds n bytes. Returns true with *hit when one of them settles a match; the bytes
    /// after it are not taken (feed them again). Otherwise every byte is taken.
    bool feed(const uint8_t* data, int n, RegexHit* hit);
    /// Forgets the text held: the next byte fed is the first of a new text.
    void restart();
    /// Messages about patterns that gave up on the text (PCRE2's match or depth limit), at
    /// most one for each pattern over the stream's life; taking them empties the list.
    std::vector<std::string> take_messages();
    /// Bytes held back for matches still open (for tests: it never passes the window).
    size_t held() const { return window_.size(); }

  private:
    struct Pattern;
    // Matches pattern p on the first end bytes of the window; the PCRE2 result code.
    int match(Pattern& p, size_t end);

    std::vector<std::unique_ptr<Pattern>> patterns_;
    std::vector<uint8_t> window_;  ///< the text held, from the oldest byte any pattern needs
    void* context_ = nullptr;      ///< pcre2_match_context with the limits
    std::vector<std::string> messages_;
};

}  // namespace wexla::text
