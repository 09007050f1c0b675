// Building and matching the pattern trie of a wait construct, a byte or a run at a time.
#include "comm/pattern_trie.h"

static_assert(wexla::comm::PatternTrie::kCapacity <= 256, "a node number fits in a byte");

namespace wexla::comm {

int PatternTrie::new_node(int ch) {
    if (count_ >= kCapacity) return -1;
    nodes_[count_] = Node{};
    nodes_[count_].ch = static_cast<int16_t>(ch);
    return count_++;
}

int PatternTrie::child_for(int s, int c) const {
    for (int i = nodes_[s].child; i != 0; i = nodes_[i].sibling)
        if (!terminal(i) && nodes_[i].ch == c) return i;
    return 0;
}

int PatternTrie::insert(std::string_view text, int k) {
    // A link is the child field of a node or its sibling field; it names a node or holds 0.
    int owner = 0;
    bool via_sibling = false;
    auto get = [&]() -> int { return via_sibling ? nodes_[owner].sibling : nodes_[owner].child; };
    auto set = [&](int v) {
        if (via_sibling)
            nodes_[owner].sibling = static_cast<int16_t>(v);
        else
            nodes_[owner].child = static_cast<int16_t>(v);
    };
    for (char byte : text) {
        int c = static_cast<int8_t>(byte);  // characters compare as sign-extended bytes
        int i;
        for (;;) {
            i = get();
            if (i == 0) {
                i = new_node(c);
                if (i < 0) return -1;
                set(i);
                break;
            }
            if (terminal(i)) return -1;  // a shorter pattern ends here
            if (nodes_[i].ch == c) break;
            owner = i;
            via_sibling = true;
        }
        owner = i;
        via_sibling = false;
    }
    if (get() != 0) return -1;  // a longer or an equal pattern goes on from here
    int t = new_node(0);
    if (t < 0) return -1;
    nodes_[t].child = static_cast<int16_t>(k);
    set(t);
    return k;
}

void PatternTrie::finish() {
    // Breadth first, so that the state a failure link names (always shallower) is complete
    // before the states that link to it.
    auto own_case = [&](int s) -> int {
        for (int i = nodes_[s].child; i != 0; i = nodes_[i].sibling)
            if (terminal(i)) return nodes_[i].child;
        return -1;
    };
    for (int b = 0; b < 256; ++b)
        root_next_[b] = static_cast<uint8_t>(child_for(0, static_cast<int8_t>(b)));
    nodes_[0].fail = 0;
    nodes_[0].done = static_cast<int16_t>(own_case(0));  // only a lone empty pattern
    std::array<int16_t, kCapacity> queue;
    int tail = 0;
    queue[tail++] = 0;
    for (int q = 0; q < tail; ++q) {
        int s = queue[q];
        for (int u = nodes_[s].child; u != 0; u = nodes_[u].sibling) {
            if (terminal(u)) continue;
            int f = 0;
            if (s != 0) {
                for (int g = nodes_[s].fail;; g = nodes_[g].fail) {
                    f = child_for(g, nodes_[u].ch);
                    if (f != 0 || g == 0) break;
                }
            }
            nodes_[u].fail = static_cast<int16_t>(f);
            int own = own_case(u);
            nodes_[u].done = static_cast<int16_t>(own >= 0 ? own : nodes_[f].done);
            queue[tail++] = static_cast<int16_t>(u);
        }
    }
    state_ = 0;
}

int PatternTrie::next_state(int s, int c) const {
    for (;;) {
        int t = child_for(s, c);
        if (t != 0) return t;
        s = nodes_[s].fail;
        if (s == 0) return root_next_[static_cast<uint8_t>(c)];
    }
}

int PatternTrie::step(uint8_t byte) {
    int s = state_ == 0 ? root_next_[byte] : next_state(state_, static_cast<int8_t>(byte));
    int r = nodes_[s].done;
    if (r >= 0) {
        state_ = 0;  // the matched text is used up; matching starts afresh
        return r;
    }
    state_ = s;
    return -1;
}

int PatternTrie::feed(const uint8_t* data, int n, int* used) {
    int s = state_;
    bool root_quiet = nodes_[0].done < 0;
    for (int i = 0; i < n; ++i) {
        if (s == 0) {
            // Most text starts no pattern: pass it with one look-up a byte.
            if (root_quiet) {
                while (i < n && root_next_[data[i]] == 0) ++i;
                if (i == n) break;
            }
            s = root_next_[data[i]];
        } else {
            s = next_state(s, static_cast<int8_t>(data[i]));
        }
        int r = nodes_[s].done;
        if (r >= 0) {
            state_ = 0;
            *used = i + 1;
            return r;
        }
    }
    state_ = s;
    *used = n;
    return -1;
}

}  // namespace wexla::comm
