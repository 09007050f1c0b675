// The 64 KB data space: every address a script sees is a 16-bit offset into this one array.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace wexla {

using Addr = uint16_t;  ///< A data-space address; arithmetic on it wraps with the type.
using Cell = int16_t;   ///< A 16-bit two's-complement cell.

/// Hears of the writes into the pages it hooked (DataSpace::hook_pages).
class WriteHook {
  public:
    /// The n bytes from a, wrapping at the end of the space, were written; some of them lie in
    /// a hooked page.
    virtual void written(Addr a, size_t n) = 0;

  protected:
    ~WriteHook() = default;
};

/// Owns exactly 65,536 bytes. No raw pointer into the array leaves the class, so no computed
/// address can reach outside it. Cells are little-endian at any address; a cell at 0xFFFF takes
/// its high byte from address 0.
///
/// One hook may ask to hear of writes into pages of 64 bytes (the decoded engine, for the pages
/// that hold bytes it decoded): a store tests one byte of a map of the pages, and only a store
/// into a hooked page calls the hook. Copying a space into another one counts as writing all
/// of it.
///
/// Beside it, bytes inside the dictionary arena may be watched (the links and names the
/// dictionary's name index was built from): a write into a watched byte, a clear or a copy
/// moves a count the index compares with the one it was built at. Watching shares the map of
/// the pages, so a store still tests one byte.
class DataSpace {
  public:
    static constexpr size_t kSize = 65536;

    DataSpace() { mem_.fill(0); }
    // The hook and the watched bytes stay with their own space.
    DataSpace(const DataSpace& o) : mem_(o.mem_), watched_writes_(o.watched_writes_ + 1) {}
    DataSpace& operator=(const DataSpace& o) {
        if (this != &o) {
            mem_ = o.mem_;
            note_range(0, kSize);
            ++watched_writes_;
        }
        return *this;
    }
    void clear() {
        mem_.fill(0);
        note_range(0, kSize);
        ++watched_writes_;
    }

    uint8_t byte(Addr a) const { return mem_[a]; }
    void set_byte(Addr a, uint8_t v) {
        mem_[a] = v;
        if (pages_[a >> kPageBits]) [[unlikely]]
            heard(a, 1);
    }
    // A cell that does not wrap is one 16-bit access on a little-endian host: two byte
    // accesses would defeat store-to-load forwarding when a cell is written then read.
    Cell cell(Addr a) const {
        if (std::endian::native == std::endian::little && a != 0xFFFF) {
            uint16_t v;
            std::memcpy(&v, &mem_[a], 2);
            return static_cast<Cell>(v);
        }
        return static_cast<Cell>(mem_[a] | (mem_[static_cast<Addr>(a + 1)] << 8));
    }
    uint16_t ucell(Addr a) const { return static_cast<uint16_t>(cell(a)); }
    /// cell for the system's own cells (below the arena, so never at 0xFFFF).
    Cell system_cell(Addr a) const {
        assert(a != 0xFFFF);
        uint16_t v;
        std::memcpy(&v, &mem_[a], 2);
        if constexpr (std::endian::native != std::endian::little)
            v = static_cast<uint16_t>(v << 8 | v >> 8);
        return static_cast<Cell>(v);
    }
    void set_cell(Addr a, int v) {
        store_cell(a, v);
        if ((pages_[a >> kPageBits] | pages_[static_cast<Addr>(a + 1) >> kPageBits])) [[unlikely]]
            heard(a, 2);
    }
    /// set_cell for the system's own cells below the dictionary arena (the stacks, their
    /// depths, the fault cell, the registers), where the decoded engine never decodes, so the
    /// store needs no look at the note.
    void set_system_cell(Addr a, int v) {
        assert(
            !((pages_[a >> kPageBits] | pages_[static_cast<Addr>(a + 1) >> kPageBits]) & kHooked));
        store_cell(a, v);
    }

    /// Length of the NUL-terminated string at a; a string that runs into the end of the space
    /// stops there (it never wraps to address 0).
    size_t c_strlen(Addr a) const {
        size_t n = 0;
        while (a + n < kSize && mem_[a + n] != 0) ++n;
        return n;
    }
    /// The string at a, as c_strlen bounds it.
    std::string c_string(Addr a) const {
        return std::string(reinterpret_cast<const char*>(&mem_[a]), c_strlen(a));
    }
    /// Writes s and a NUL at a. Bytes that would pass 0xFFFF are dropped, and then the byte at
    /// 0xFFFF becomes the NUL, so the stored string always ends inside the space. Returns the
    /// number of text bytes stored.
    size_t store_string(Addr a, std::string_view s) {
        size_t room = kSize - a;  // at least 1
        size_t n = s.size() < room ? s.size() : room - 1;
        for (size_t i = 0; i < n; ++i) mem_[a + i] = static_cast<uint8_t>(s[i]);
        mem_[a + n] = 0;
        note_range(a, n + 1);
        return n;
    }
    /// Copies n bytes in; bytes past 0xFFFF are dropped. Returns the number stored.
    size_t store_bytes(Addr a, const void* src, size_t n) {
        size_t room = kSize - a;
        if (n > room) n = room;
        if (n > 0) std::memmove(&mem_[a], src, n);
        note_range(a, n);
        return n;
    }
    /// Copies n bytes out; bytes past 0xFFFF are not read. Returns the number copied.
    size_t load_bytes(Addr a, void* dst, size_t n) const {
        size_t room = kSize - a;
        if (n > room) n = room;
        if (n > 0) std::memmove(dst, &mem_[a], n);
        return n;
    }
    /// The n bytes from a, read in place, clipped at the end of the space: for a table looked
    /// at many times (the charmap), where a copy would cost more than the look.
    std::span<const uint8_t> view(Addr a, size_t n) const {
        size_t room = kSize - a;
        return {&mem_[a], n < room ? n : room};
    }
    /// Sets n bytes from a (clipped at the end of the space) to v.
    void fill(Addr a, uint8_t v, size_t n) {
        size_t room = kSize - a;
        if (n > room) n = room;
        for (size_t i = 0; i < n; ++i) mem_[a + i] = v;
        note_range(a, n);
    }

    // ---- the write hook

    static constexpr int kPageBits = 6;

    /// From now on the hook hears of writes into the pages it hooks (nullptr: nothing is
    /// heard); no page is hooked.
    void set_write_hook(WriteHook* hook) {
        hook_ = hook;
        unhook_pages();
    }
    /// Hooks the pages that hold any of the n bytes from a (a + n at most kSize).
    void hook_pages(Addr a, size_t n) {
        if (!hook_ || n == 0) return;
        for (size_t p = a >> kPageBits; p <= (a + n - 1) >> kPageBits; ++p) pages_[p] |= kHooked;
    }
    /// Lets go of every page.
    void unhook_pages() {
        for (auto& p : pages_) p &= static_cast<uint8_t>(~kHooked);
    }

    // ---- watched bytes (bookkeeping beside the contents, so a reader may set it up)

    /// Watches the n bytes from a, which lie inside the dictionary arena (below 0xC08A and
    /// not below 0x408A, where no system cell is).
    void watch(Addr a, size_t n) const {
        for (size_t i = a; i < a + n && i < kSize; ++i) {
            watch_[i >> 3] |= static_cast<uint8_t>(1u << (i & 7));
            pages_[i >> kPageBits] |= kWatched;
        }
    }
    /// Watches nothing any more.
    void unwatch_all() const {
        watch_.fill(0);
        for (auto& p : pages_) p &= static_cast<uint8_t>(~kWatched);
    }
    /// Moves on every write into a watched byte, every clear and every copy.
    uint32_t watched_writes() const { return watched_writes_; }

  private:
    void store_cell(Addr a, int v) {
        if (std::endian::native == std::endian::little && a != 0xFFFF) {
            uint16_t u = static_cast<uint16_t>(v);
            std::memcpy(&mem_[a], &u, 2);
            return;
        }
        mem_[a] = static_cast<uint8_t>(v);
        mem_[static_cast<Addr>(a + 1)] = static_cast<uint8_t>(v >> 8);
    }
    static constexpr uint8_t kHooked = 1, kWatched = 2;

    bool is_watched(size_t i) const { return watch_[i >> 3] >> (i & 7) & 1; }
    /// A store of one byte or a cell at a (wrapping) met a marked page.
    void heard(Addr a, size_t n) {
        Addr b = static_cast<Addr>(a + n - 1);
        if (is_watched(a) || is_watched(b)) ++watched_writes_;
        if (hook_ && ((pages_[a >> kPageBits] | pages_[b >> kPageBits]) & kHooked))
            hook_->written(a, n);
    }
    /// A write of the n bytes from a (not wrapping; n may be 0): the hook hears of the part in
    /// each hooked page, and a watched byte among them moves the count.
    void note_range(size_t a, size_t n) {
        for (size_t p = a >> kPageBits; n > 0 && p <= (a + n - 1) >> kPageBits; ++p) {
            if (!pages_[p]) continue;
            size_t lo = p << kPageBits > a ? p << kPageBits : a;
            size_t hi = ((p + 1) << kPageBits) < a + n ? (p + 1) << kPageBits : a + n;
            if (pages_[p] & kWatched)
                for (size_t i = lo; i < hi; ++i)
                    if (is_watched(i)) {
                        ++watched_writes_;
                        break;
                    }
            if (hook_ && (pages_[p] & kHooked)) hook_->written(static_cast<Addr>(lo), hi - lo);
        }
    }

    std::array<uint8_t, kSize> mem_;
    /// kHooked: the hook hears of the page; kWatched: some byte of it is watched.
    mutable std::array<uint8_t, (kSize >> kPageBits)> pages_{};
    mutable std::array<uint8_t, kSize / 8> watch_{};  ///< one bit a byte
    uint32_t watched_writes_ = 0;
    WriteHook* hook_ = nullptr;
};

}  // namespace wexla
