// The 64 KB data space: every address a script sees is a 16-bit offset into this one array.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace wexla {

using Addr = uint16_t;  ///< A data-space address; arithmetic on it wraps with the type.
using Cell = int16_t;   ///< A 16-bit two's-complement cell.

/// Owns exactly 65,536 bytes. No raw pointer into the array leaves the class, so no computed
/// address can reach outside it. Cells are little-endian at any address; a cell at 0xFFFF takes
/// its high byte from address 0.
class DataSpace {
  public:
    static constexpr size_t kSize = 65536;

    DataSpace() { clear(); }
    void clear() { mem_.fill(0); }

    uint8_t byte(Addr a) const { return mem_[a]; }
    void set_byte(Addr a, uint8_t v) { mem_[a] = v; }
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
    void set_cell(Addr a, int v) {
        if (std::endian::native == std::endian::little && a != 0xFFFF) {
            uint16_t u = static_cast<uint16_t>(v);
            std::memcpy(&mem_[a], &u, 2);
            return;
        }
        mem_[a] = static_cast<uint8_t>(v);
        mem_[static_cast<Addr>(a + 1)] = static_cast<uint8_t>(v >> 8);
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
        return n;
    }
    /// Copies n bytes in; bytes past 0xFFFF are dropped. Returns the number stored.
    size_t store_bytes(Addr a, const void* src, size_t n) {
        size_t room = kSize - a;
        if (n > room) n = room;
        if (n > 0) std::memmove(&mem_[a], src, n);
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
    }

  private:
    std::array<uint8_t, kSize> mem_;
};

}  // namespace wexla
