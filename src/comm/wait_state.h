// State of the wait construct at run time: the pattern tries held by wait records.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "comm/pattern_trie.h"
#include "text/regex.h"
#include "vm/data_space.h"
#include "vm/machine.h"

namespace wexla::comm {

/// The tries of the active constructs, by the address of their wait cell and, for each, by
/// the nesting level of the engine run whose switch built it. The wait cell itself only says
/// "held" (non-zero) or not; the tries belong here. An activation lasts at most as long as
/// its engine run: so a construct entered again from inside one of its own bodies (a word
/// that calls itself) runs at a deeper level with a trie of its own, and a trie left behind
/// by an activation that ended without end-wait (exit, bye, a failure) is released when the
/// construct is entered again at its level or above.
struct WaitState {
    struct Held {
        int level;                          ///< Machine::nesting when switch ran
        std::unique_ptr<PatternTrie> trie;  ///< the literal cases; nullptr when none
        /// The regex cases (a construct laid down as wait-re), nullptr when none; pattern i
        /// of the stream is case regex_case[i], added in source order.
        std::unique_ptr<text::RegexStream> regex;
        std::vector<int> regex_case;
        std::vector<std::string> texts;  ///< each case's pattern when switch ran
    };
    std::map<Addr, std::vector<Held>> tries;  ///< for each wait cell, by increasing level
    uint16_t next_handle = 0;                 ///< the non-zero value of the next wait cell
    /// The activations (wait cell, level) whose hangup piece has run: it runs once per
    /// activation. Dropped with the activation's trie.
    std::set<std::pair<Addr, int>> hung_up;

    /// The captures of the case that fired last (for a literal case, 0 is its text and the
    /// rest are empty), kept until the next case fires; and where match-text has laid
    /// them out since, in the buffer it was given.
    std::array<std::string, text::kRegexCaptures> captures;
    Addr laid_buffer = 0;
    int laid_used = 0;
    std::array<int, text::kRegexCaptures> laid_at{};  ///< offset in the buffer, -1: not laid

    WaitState() { laid_at.fill(-1); }

    /// A case fired: its captures replace the last ones.
    void matched(const std::array<std::string, text::kRegexCaptures>& groups) {
        captures = groups;
        laid_buffer = 0;
        laid_used = 0;
        laid_at.fill(-1);
    }
};

/// The machine's WaitState, made on first use.
inline WaitState& wait_state(Machine& m) {
    if (!m.waits) m.waits = Held<WaitState>(new WaitState, [](WaitState* s) { delete s; });
    return *m.waits;
}

}  // namespace wexla::comm
