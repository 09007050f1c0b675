// The pattern trie of a wait construct: a character trie in first-child / next-sibling form
// with failure links and a table of the root's children, matched one received byte at a time
// or a run of them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace wexla::comm {

/// Holds the patterns of one activation of a wait construct and the match state. Each
/// pattern is a path of nodes, one per character, ended by a terminal node that carries the
/// case number; no pattern may be a prefix of another. After finish(), step() reports a
/// case at the first byte that completes any pattern (the longer one when two end at the
/// same byte), whatever partial matches were under way.
class PatternTrie {
  public:
    /// Room for this many nodes, the root included.
    static constexpr int kCapacity = 256;

    PatternTrie() = default;

    /// Adds a pattern for case k. Returns k, or -1 when the pattern is a prefix of another
    /// or has one as its prefix (equal and empty patterns among others included), or when
    /// the nodes would pass kCapacity.
    int insert(std::string_view text, int k);
    /// Computes the failure links and the case each state completes; call once after the
    /// last insert. The match state starts at the root.
    void finish();
    /// Feeds one received byte. Returns the case number when the byte completes a pattern
    /// (the match then starts afresh), else -1.
    int step(uint8_t c);
    /// Feeds the n bytes at data in order, as step() would one at a time, up to and including
    /// the byte that completes a pattern. Sets *used to the bytes taken and returns the case,
    /// or -1 with all n taken.
    int feed(const uint8_t* data, int n, int* used);

    /// Drops a partial match: the next byte is matched from the root.
    void reset() { state_ = 0; }
    /// Nodes in use, the root included.
    int size() const { return count_; }

  private:
    struct Node {
        int16_t child = 0;    ///< first node of the child list; in a terminal node, the case
        int16_t sibling = 0;  ///< next node of the same list, 0 at its end
        int16_t ch = 0;       ///< the character; 0 marks a terminal node
        int16_t fail = 0;     ///< state for the longest proper suffix that is in the trie
        int16_t done = -1;    ///< case of the longest pattern ending in this state, or -1
    };

    bool terminal(int i) const { return i != 0 && nodes_[i].ch == 0; }
    /// The child of state s for character c, or 0.
    int child_for(int s, int c) const;
    int new_node(int ch);
    /// The state after state s (not the root) takes character c, following failure links.
    int next_state(int s, int c) const;

    // A fixed block: building a trie allocates nothing beyond the trie itself.
    std::array<Node, kCapacity> nodes_{};  ///< node 0 is the root (the empty text)
    /// The root's child for each byte, or 0: the root's step is one look-up.
    std::array<uint8_t, 256> root_next_{};
    int count_ = 1;
    int state_ = 0;
};

}  // namespace wexla::comm
