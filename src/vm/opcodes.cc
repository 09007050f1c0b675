// Lookup of mnemonics in the opcode table.
#include "vm/opcodes.h"

#include <array>
#include <cstdint>

namespace wexla::vm {
namespace {

// The assembler looks up every word of every code definition (start-up hundreds of them): a
// table of the names hashed, made when the program is compiled, finds one with a single
// comparison of the name most of the time.
constexpr uint32_t name_hash(std::string_view name) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (char c : name) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
    return h;
}

constexpr size_t kSlots = 1024;  // a power of two, over four times the rows
static_assert(kSlots >= 4 * kOpcodeCount && kOpcodeCount < 256);

/// Row + 1 of each name at the slot its hash gives or the next free one after it; 0: free.
struct NameSlots {
    std::array<uint8_t, kSlots> row_plus_one{};
    bool unique = true;  ///< no mnemonic appears twice
};

constexpr NameSlots make_name_slots() {
    NameSlots t;
    for (int r = 0; r < kOpcodeCount; ++r) {
        size_t i = name_hash(kOpcodes[r].name) & (kSlots - 1);
        while (t.row_plus_one[i] != 0) {
            if (kOpcodes[t.row_plus_one[i] - 1].name == kOpcodes[r].name) t.unique = false;
            i = (i + 1) & (kSlots - 1);
        }
        t.row_plus_one[i] = static_cast<uint8_t>(r + 1);
    }
    return t;
}
constexpr NameSlots kNameSlots = make_name_slots();
static_assert(kNameSlots.unique, "a mnemonic names one instruction");

}  // namespace

int find_opcode(std::string_view name) {
    for (size_t i = name_hash(name) & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
        int r = kNameSlots.row_plus_one[i];
        if (r == 0) return -1;
        if (kOpcodes[r - 1].name == name) return kOpcodes[r - 1].code;
    }
}

}  // namespace wexla::vm
