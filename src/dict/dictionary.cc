// Entries, the bootstrap dictionary and the initial system region.
#include "dict/dictionary.h"

#include <algorithm>
#include <span>
#include <vector>

#include "vm/layout.h"
#include "vm/messages.h"

namespace wexla::dict {

using namespace layout;

// The link must be stored before last is overwritten, or the entry would point to itself. Callers
// write the body at here once this returns.
Addr dict_create(Machine& m, uint8_t flags, std::string_view name) {
    Addr e = m.ctx.here;
    // The 6 is the flags byte, two 2-byte cells and the name's NUL: "code" at 0x408A gets param
    // 0x408A + 4 + 6 = 0x4094. The sum is kept in 32 bits so that it can't wrap before the range
    // check.
    uint32_t param = static_cast<uint32_t>(e) + name.size() + 6;
    if (e < kArenaStart || param >= kArenaEnd) {
        err_printf(m, "dictionary overflow\n");
        return 0;
    }
    m.ds.set_byte(e, flags);
    m.ds.set_cell(static_cast<Addr>(e + kLinkOffset), m.ctx.last);
    m.ds.set_cell(static_cast<Addr>(e + kParamOffset), static_cast<int>(param));
    m.ds.store_string(static_cast<Addr>(e + kNameOffset), name);
    m.ctx.last = e;
    m.ctx.here = static_cast<Addr>(param);
    return e;
}

namespace {

bool name_equals(const Machine& m, Addr e, std::string_view name) {
    Addr p = static_cast<Addr>(e + kNameOffset);
    for (char c : name) {
        // The cast matters for bytes of 0x80 and up, which a signed char would turn negative and
        // never match.
        if (m.ds.byte(p) != static_cast<uint8_t>(c)) return false;
        p = static_cast<Addr>(p + 1);
        if (p == 0) return false;  // a name never runs past the end of the space
    }
    // Rejects an entry that merely starts with name, as "baseline" would for "base".
    return m.ds.byte(p) == 0;
}

}  // namespace

// A link written by a script may form a cycle; no chain can be longer than the number of
// entries that fit in the arena, so a walk is bounded by that.
constexpr int kWalkBound = (kArenaEnd - kArenaStart) / 6 + 1;

namespace {

Addr walk_find(const Machine& m, std::string_view name) {
    int budget = kWalkBound;
    // Most entries differ in the first byte: that one look is the walk's whole cost per entry.
    const uint8_t first = name.empty() ? 0 : static_cast<uint8_t>(name[0]);
    for (Addr e = m.ctx.last; e != 0 && budget-- > 0; e = entry_link(m, e))
        if (m.ds.byte(static_cast<Addr>(e + kNameOffset)) == first && name_equals(m, e, name))
            return e;
    return 0;
}

/// FNV-1a of the name; *nul tells whether a NUL is among its bytes.
uint32_t name_hash(std::string_view name, bool* nul) {
    uint32_t h = 2166136261u;
    bool zero = false;
    for (char c : name) {
        zero |= c == '\0';
        h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    *nul = zero;
    return h;
}

/// The slot holding name's entry, or the empty one where it would go.
vm::NameIndex::Slot& slot_of(const Machine& m, std::string_view name, uint32_t hash) {
    std::vector<vm::NameIndex::Slot>& slots = m.names.slots;
    size_t mask = slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        vm::NameIndex::Slot& s = slots[i];
        if (s.entry == 0 || (s.hash == hash && name_equals(m, s.entry, name))) return s;
    }
}

/// Makes room for one more name: the table doubles when it would be more than half used.
void reserve_one(const Machine& m) {
    vm::NameIndex& ix = m.names;
    constexpr size_t kFirstSize = 512;
    if (!ix.slots.empty() && (ix.used + 1) * 2 <= ix.slots.size()) return;
    std::vector<vm::NameIndex::Slot> old(ix.slots.empty() ? kFirstSize : ix.slots.size() * 2);
    old.swap(ix.slots);
    size_t mask = ix.slots.size() - 1;
    for (const vm::NameIndex::Slot& s : old) {
        if (s.entry == 0) continue;
        size_t i = s.hash & mask;
        while (ix.slots[i].entry != 0) i = (i + 1) & mask;
        ix.slots[i] = s;
    }
}

/// Puts e into the index (over an older entry of its name when newest) and watches its link
/// and name; false when they do not lie wholly inside the arena, where no watch reaches.
bool index_entry(const Machine& m, Addr e, bool newest) {
    if (e < kArenaStart) return false;
    size_t name = static_cast<size_t>(e) + kNameOffset, end = name;
    while (end < kArenaEnd && m.ds.byte(static_cast<Addr>(end)) != 0) ++end;
    if (end >= kArenaEnd) return false;
    m.ds.watch(static_cast<Addr>(e + kLinkOffset), 2);
    m.ds.watch(static_cast<Addr>(name), end - name + 1);
    std::span<const uint8_t> bytes = m.ds.view(static_cast<Addr>(name), end - name);
    std::string_view key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    reserve_one(m);
    bool nul;  // none: the name ends at its first NUL
    uint32_t hash = name_hash(key, &nul);
    vm::NameIndex::Slot& s = slot_of(m, key, hash);
    if (s.entry == 0) {
        s = {hash, e};
        ++m.names.used;
    } else if (newest) {
        s.entry = e;
    }
    return true;
}

void build_index(const Machine& m) {
    vm::NameIndex& ix = m.names;
    std::fill(ix.slots.begin(), ix.slots.end(), vm::NameIndex::Slot{});
    ix.used = 0;
    m.ds.unwatch_all();
    ix.built = true;
    ix.usable = false;
    ix.last = m.ctx.last;
    ix.writes = m.ds.watched_writes();
    int n = 0;
    for (Addr e = m.ctx.last; e != 0; e = entry_link(m, e))
        if (++n > kWalkBound || !index_entry(m, e, false)) return;
    ix.length = n;
    ix.usable = true;
}

/// Brings the index up to date with the chain; false when it cannot serve (the walk must).
bool index_ready(const Machine& m) {
    vm::NameIndex& ix = m.names;
    if (ix.built && ix.writes == m.ds.watched_writes()) {
        if (ix.last == m.ctx.last) return ix.usable;
        if (ix.usable) {
            // The usual change: a few entries made on top of the indexed chain.
            constexpr int kFew = 8;
            Addr added[kFew];
            int k = 0;
            Addr e = m.ctx.last;
            while (k < kFew && e != 0 && e != ix.last) {
                added[k++] = e;
                e = entry_link(m, e);
            }
            if (e == ix.last && ix.length + k <= kWalkBound) {
                while (k > 0) {
                    if (!index_entry(m, added[--k], true)) {
                        ix.usable = false;
                        ix.last = m.ctx.last;
                        return false;
                    }
                    ++ix.length;
                }
                ix.last = m.ctx.last;
                return true;
            }
        }
    }
    build_index(m);
    return ix.usable;
}

}  // namespace

Addr dict_find(const Machine& m, std::string_view name) {
    bool nul;
    uint32_t hash = name_hash(name, &nul);
    // A name with a NUL in it is left to the walk, which compares it byte for byte.
    if (nul || !index_ready(m)) return walk_find(m, name);
    if (m.names.slots.empty()) return 0;  // an empty chain
    return slot_of(m, name, hash).entry;
}

int dict_forget_to(Machine& m, std::string_view name) {
    Addr e = dict_find(m, name);
    if (e == 0) return -1;
    // The forgotten bytes stay in the arena until later entries overwrite them.
    m.ctx.last = entry_link(m, e);
    m.ctx.here = e;
    return 0;
}

void build_bootstrap(Machine& m) {
    DataSpace& ds = m.ds;
    ds.store_string(kPrompt, ":");
    ds.store_string(kLogname, "");
    ds.store_string(kDictname, "wexla.dic");
    ds.set_byte(kCharmap, 0);
    ds.fill(kCharmap + 1, 1, 255);
    ds.fill(kKeybind, 255, 32);
    static constexpr struct {
        int code, fn;
    } kBindings[] = {{1, 5},  {4, 2},  {5, 9},  {6, 6},  {7, 3},  {8, 4},
                     {11, 7}, {13, 0}, {19, 1}, {21, 8}, {24, 10}};
    // Runs after the fill with 255, so codes without a binding keep 255, which is no edit
    // function.
    for (auto b : kBindings) ds.set_byte(static_cast<Addr>(kKeybind + b.code), b.fn);
    ds.store_string(kVersionText, "0.12");
    ds.store_string(kRsTypeText, "zep");

    // dict_create reads here and last, so both must be set before the first entry; last = 0 ends
    // the chain.
    m.ctx.origin = m.ctx.here = kArenaStart;
    m.ctx.last = 0;
    m.ctx.file = nullptr;
    m.ctx.cursor = nullptr;

    dict_create(m, kCodeWord, "code");
    ds.set_byte(m.ctx.here, 59);                         // code
    ds.set_byte(static_cast<Addr>(m.ctx.here + 1), 49);  // exit
    m.ctx.here = static_cast<Addr>(m.ctx.here + 2);

    // Order and name lengths fix every later address, including cells reached through layout
    // constants such as kVarEditmode.
    static constexpr struct {
        const char* name;
        int value;
    } kVariables[] = {{"dictname", kDictname},
                      {"logname", kLogname},
                      {"prompt", kPrompt},
                      {"keybind", kKeybind},
                      {"charmap", kCharmap},
                      {"console", 1},
                      {"comkey", 29},
                      {"base", 10},
                      {"echomode", 1},
                      {"editmode", 0},
                      {"tracemode", 0},
                      {"baud", 0},
                      {"cbaud", 0},
                      {"stopbit", 0},
                      {"parity", 0},
                      {"charlen", 0},
                      {"flow", 0},
                      {"dtr", 0},
                      {"rts", 0},
                      {"uniq?", 1}};
    for (auto v : kVariables) {
        dict_create(m, kDataWord, v.name);
        // After dict_create here is the param, so the cell lands there: "base" at 0x40FE has its
        // 10 at 0x4108, and the next entry starts at 0x410A.
        ds.set_cell(m.ctx.here, v.value);
        m.ctx.here = static_cast<Addr>(m.ctx.here + 2);
    }
    m.ctx.editmode_cell = kVarEditmode;
    // Created last, so forgetting any other bootstrap word removes it too.
    dict_create(m, kMarker, "(*BOTTOM*)");
}

}  // namespace wexla::dict
