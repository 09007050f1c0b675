// The wait construct at run time: switch builds the pattern trie, wait polls the port, the
// clock and the key (wait-hangup also watches for the far end to go), end-wait releases the
// trie.
#include "comm/wait_ops.h"

#include <algorithm>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "comm/receive.h"
#include "comm/wait_state.h"
#include "text/escape.h"
#include "vm/messages.h"
#include "vm/opcodes.h"
#include "vm/ops.h"
#include "vm/regex_cache.h"
#include "vm/stack.h"
#include "vm/wait_layout.h"

namespace wexla::comm {

using namespace vm;
namespace {

// Received bytes taken between two looks at the clock and the key.
constexpr size_t kWaitBurst = 4096;

Addr field(Addr p, int offset) { return static_cast<Addr>(p + offset); }

Addr case_target(const Machine& m, Addr p, int k) {
    return m.ds.ucell(field(p, wait_case_target(k)));
}

// The text a case's pattern cell points to, now.
std::string case_pattern(const Machine& m, Addr p, int k) {
    Addr cell = m.ds.ucell(field(p, wait_case_pattern(k)));
    return m.ds.c_string(m.ds.ucell(cell));
}

// Drops the tries held for the wait cell at p by activations at the nesting level given or
// deeper, whose engine runs have ended or are ending; the cell reads 0 once no activation
// of the construct holds one.
void release_from(Machine& m, Addr p, int level) {
    auto& hung_up = wait_state(m).hung_up;
    for (auto h = hung_up.lower_bound({p, level}); h != hung_up.end() && h->first == p;)
        h = hung_up.erase(h);
    auto it = wait_state(m).tries.find(p);
    if (it != wait_state(m).tries.end()) {
        auto& held = it->second;
        while (!held.empty() && held.back().level >= level) held.pop_back();
        if (held.empty()) wait_state(m).tries.erase(it);
    }
    if (wait_state(m).tries.count(p) == 0) m.ds.set_cell(p, 0);
}

// The patterns of the innermost activation of the construct at p whose engine run is still
// running, or nullptr.
WaitState::Held* current(Machine& m, Addr p) {
    auto it = wait_state(m).tries.find(p);
    if (it == wait_state(m).tries.end()) return nullptr;
    for (auto h = it->second.rbegin(); h != it->second.rend(); ++h)
        if (h->level <= m.nesting) return &*h;
    return nullptr;
}

// The bits of the regex cases of the record at p: those after a wait-re's record, else 0.
uint32_t regex_bits(const Machine& m, Addr p, int n) {
    if (m.ds.byte(static_cast<Addr>(p - 1)) != static_cast<uint8_t>(Op::wait_re)) return 0;
    Addr at = field(p, wait_record_size(n) + kHangupTargetSize);
    return m.ds.ucell(at) | uint32_t{m.ds.ucell(field(at, 2))} << 16;
}

// Shows what the regex patterns had to say (a pattern that gave up on the text).
void say_messages(Machine& m, text::RegexStream& rx) {
    for (const std::string& s : rx.take_messages()) con_printf(m, "%s\n", s.c_str());
}

// Whether case k is a regex case by the bits (which name the first 32 cases at most).
bool regex_case(uint32_t bits, int k) { return k < 32 && (bits >> k & 1); }

// Names the two texts when the literal case k was refused because it begins one already
// taken or one of them begins it: the trie cannot hold both.
void say_prefix(Machine& m, const std::vector<std::string>& texts, uint32_t regex, int k) {
    const std::string& text = texts[static_cast<size_t>(k)];
    for (int j = 0; j < k; ++j) {
        if (regex_case(regex, j)) continue;
        const std::string& other = texts[static_cast<size_t>(j)];
        const std::string& shorter = other.size() <= text.size() ? other : text;
        const std::string& longer = other.size() <= text.size() ? text : other;
        if (longer.compare(0, shorter.size(), shorter) != 0) continue;
        if (shorter.size() == longer.size())
            con_printf(m, "switch: case \"%s\" twice\n", text::escape(text).c_str());
        else
            con_printf(m, "switch: case \"%s\" begins case \"%s\"\n", text::escape(shorter).c_str(),
                       text::escape(longer).c_str());
        return;
    }
}

}  // namespace

int switch_build(Machine& m, Addr p) {
    release_from(m, p, m.nesting);
    int n = m.ds.byte(field(p, kWaitCaseCount));
    if (n == 0) return 0;
    uint32_t bits = regex_bits(m, p, n);
    WaitState::Held held{m.nesting, nullptr, nullptr, {}, {}};
    for (int k = 0; k < n; ++k) held.texts.push_back(case_pattern(m, p, k));
    bool all_regex = n <= 32 && bits == (n == 32 ? ~uint32_t{0} : (uint32_t{1} << n) - 1);
    if (!all_regex) {
        held.trie.reset(new (std::nothrow) PatternTrie);
        if (!held.trie) {
            con_printf(m, "switch: nocore\n");
            return -1;
        }
        for (int k = 0; k < n; ++k) {
            if (regex_case(bits, k)) continue;
            if (held.trie->insert(held.texts[static_cast<size_t>(k)], k) < 0) {
                say_prefix(m, held.texts, bits, k);
                con_printf(m, "switch: internal error\n");
                return -1;
            }
        }
        held.trie->finish();
    }
    if (bits != 0) {
        // In source order, which is the reverse of the case numbers; the compiled forms come
        // from the cache (a pattern named by a variable is checked here, when it is known).
        held.regex = std::make_unique<text::RegexStream>();
        for (int k = n - 1; k >= 0; --k) {
            if (!regex_case(bits, k)) continue;
            const std::string& text = held.texts[static_cast<size_t>(k)];
            std::string error;
            auto re = vm::regex_cache(m).get(text, &error);
            if (!re) {
                con_printf(m, "wait: bad pattern \"%s\": %s\n", text.c_str(), error.c_str());
                return -1;
            }
            held.regex->add(std::move(re));
            held.regex_case.push_back(k);
        }
    }
    wait_state(m).tries[p].push_back(std::move(held));
    if (++wait_state(m).next_handle == 0) wait_state(m).next_handle = 1;
    m.ds.set_cell(p, wait_state(m).next_handle);
    return 0;
}

Addr wait_match(Machine& m, Addr p, Addr hangup_target) {
    int32_t timeout =
        static_cast<int32_t>(m.ds.ucell(field(p, kWaitTimeout)) |
                             (uint32_t{m.ds.ucell(field(p, kWaitTimeout + 2))} << 16));
    Addr key_target = m.ds.ucell(field(p, kWaitKeyTarget));
    int n = m.ds.byte(field(p, kWaitCaseCount));
    // The deadline is taken afresh at each entry, so a time-out body that goes back to wait
    // fires again a time-out later. A negative time-out has passed at the first look.
    int64_t deadline = m.clock->monotonic_ms() + int64_t{timeout} * 1000;
    for (;;) {
        // Looked up on every burst: the map may have changed while a body ran.
        WaitState::Held* held = n != 0 ? current(m, p) : nullptr;
        PatternTrie* trie = held ? held->trie.get() : nullptr;
        text::RegexStream* rx = held ? held->regex.get() : nullptr;
        // The cases see each run as the pump takes it; the bytes after the one that
        // completes a pattern stay with the driver.
        int r = -1;
        bool by_regex = false;
        auto match = [&](std::span<const uint8_t> run) -> long {
            int take = static_cast<int>(run.size());
            if (trie) r = trie->feed(run.data(), take, &take);
            if (rx) {
                // The regex cases see the bytes up to the one that completed a literal case;
                // the earlier byte wins, then the longer match, then the case written first.
                text::RegexHit hit;
                bool got = rx->feed(run.data(), take, &hit);
                say_messages(m, *rx);
                int k = got ? held->regex_case[static_cast<size_t>(hit.pattern)] : -1;
                if (got && r >= 0 && hit.used == take) {
                    int lit = static_cast<int>(held->texts[static_cast<size_t>(r)].size());
                    if (lit > hit.length || (lit == hit.length && r > k)) got = false;
                }
                if (got) {
                    if (trie) trie->reset();
                    take = hit.used;
                    r = k;
                    by_regex = true;
                    wait_state(m).matched(hit.groups);
                } else if (r >= 0) {
                    rx->restart();
                }
            }
            return r >= 0 ? take : -1;
        };
        bool received = comm::pump(m, kWaitBurst, match).taken > 0;
        if (r >= 0) {
            if (!by_regex) {
                std::array<std::string, text::kRegexCaptures> groups;
                groups[0] = held->texts[static_cast<size_t>(r)];
                wait_state(m).matched(groups);
            }
            comm::flush_pending(m);  // the text matched shows before the body runs
            return case_target(m, p, r);
        }
        // While bytes stream in, the clock is looked at every burst of them: its cheap reading
        // does (a time-out then fires a few milliseconds late at most).
        if (timeout != 0 &&
            (received ? m.clock->coarse_ms() : m.clock->monotonic_ms()) >= deadline) {
            comm::flush_pending(m);
            return m.ds.ucell(field(p, kWaitTimeoutTarget));
        }
        if (key_target != 0) {
            int k = m.console ? m.console->poll_key() : -1;
            if (k >= 0) {
                comm::flush_pending(m);
                data_push(m, static_cast<Cell>(k));
                return key_target;
            }
        }
        // The far end has gone: the hangup piece runs, once per activation. Bytes it sent
        // before have all been matched above.
        if (hangup_target != 0 && m.driver && m.driver->status().lost &&
            wait_state(m).hung_up.insert({p, m.nesting}).second) {
            comm::flush_pending(m);
            return hangup_target;
        }
        // Once the far end has gone for good, a wait that only a received pattern could end
        // would wait for ever: it fails instead, so that a batch run goes on.
        if (!received && timeout == 0 && m.driver && m.driver->status().gone &&
            (key_target == 0 || !m.console || m.console->ended())) {
            comm::flush_pending(m);
            con_printf(m, "wait: port closed\n");
            return 0;
        }
        if (!received)
            comm::idle_wait(m, timeout != 0 ? deadline : comm::kNoDeadline, key_target != 0);
        else
            m.check_interrupt();
    }
}

}  // namespace wexla::comm

namespace wexla::vm {

using comm::release_from;
using comm::switch_build;
using comm::wait_match;

int op_switch(Machine& m, Addr& ip) {
    Addr end = fetch_addr(m, ip);
    Addr p = fetch_addr(m, ip);
    return_push(m, static_cast<Cell>(end));
    return_push(m, 0);
    return_push(m, 0);
    return switch_build(m, p) < 0 ? kRcFail : 0;
}

int op_wait(Machine& m, Addr& ip) {
    ip = wait_match(m, ip);
    return ip == 0 ? kRcFail : 0;
}

int op_wait_hangup(Machine& m, Addr& ip) {
    int n = m.ds.byte(static_cast<Addr>(ip + kWaitCaseCount));
    Addr hangup = m.ds.ucell(static_cast<Addr>(ip + wait_record_size(n)));
    ip = wait_match(m, ip, hangup);
    return ip == 0 ? kRcFail : 0;
}

int op_wait_re(Machine& m, Addr& ip) {
    int n = m.ds.byte(static_cast<Addr>(ip + kWaitCaseCount));
    Addr hangup = m.ds.ucell(static_cast<Addr>(ip + wait_record_size(n)));
    ip = wait_match(m, ip, hangup);
    return ip == 0 ? kRcFail : 0;
}

// The captures of the case that fired last. match-text lays capture n (0 to 9) out in the
// buffer it is given, after those it laid there since that case fired, and pushes its
// address; each stays where it is until the next case fires.
int op_match_text(Machine& m, Addr&) {
    int size = static_cast<uint16_t>(data_pop(m));
    Addr buf = static_cast<Addr>(data_pop(m));
    int n = data_pop(m);
    if (vm_error(m) != 0) return kRcFail;
    if (n < 0 || n >= text::kRegexCaptures) {
        con_printf(m, "match: no capture %d\n", n);
        return kRcFail;
    }
    comm::WaitState& w = comm::wait_state(m);
    if (w.laid_buffer != buf) {
        w.laid_buffer = buf;
        w.laid_used = 0;
        w.laid_at.fill(-1);
    }
    int& at = w.laid_at[static_cast<size_t>(n)];
    if (at < 0) {
        const std::string& t = w.captures[static_cast<size_t>(n)];
        int need = static_cast<int>(t.size()) + 1;
        if (need > size - w.laid_used) {
            con_printf(m, "match: capture %d (%d bytes) does not fit\n", n,
                       static_cast<int>(t.size()));
            return kRcFail;
        }
        at = w.laid_used;
        for (size_t i = 0; i < t.size(); ++i)
            m.ds.set_byte(static_cast<Addr>(buf + at + static_cast<int>(i)),
                          static_cast<uint8_t>(t[i]));
        m.ds.set_byte(static_cast<Addr>(buf + at + static_cast<int>(t.size())), 0);
        w.laid_used += need;
    }
    data_push(m, static_cast<Cell>(buf + at));
    return 0;
}

int op_match_len(Machine& m, Addr&) {
    int n = data_pop(m);
    if (vm_error(m) != 0) return kRcFail;
    if (n < 0 || n >= text::kRegexCaptures) {
        con_printf(m, "match: no capture %d\n", n);
        return kRcFail;
    }
    data_push(m, static_cast<Cell>(comm::wait_state(m).captures[static_cast<size_t>(n)].size()));
    return 0;
}

int op_end_wait(Machine& m, Addr& ip) {
    release_from(m, fetch_addr(m, ip), m.nesting);
    return 0;
}

}  // namespace wexla::vm
