// Lookup of mnemonics in the opcode table.
#include "vm/opcodes.h"

#include <algorithm>
#include <array>

namespace wexla::vm {
namespace {

/// The rows in the order of their names, so that a mnemonic is found by halving (the
/// assembler looks up every word of every code definition, start-up thousands of them).
constexpr std::array<uint8_t, kOpcodeCount> sorted_rows() {
    std::array<uint8_t, kOpcodeCount> rows{};
    for (int i = 0; i < kOpcodeCount; ++i) rows[i] = static_cast<uint8_t>(i);
    std::sort(rows.begin(), rows.end(),
              [](uint8_t a, uint8_t b) { return kOpcodes[a].name < kOpcodes[b].name; });
    return rows;
}
constexpr std::array<uint8_t, kOpcodeCount> kByName = sorted_rows();

}  // namespace

int find_opcode(std::string_view name) {
    auto it =
        std::lower_bound(kByName.begin(), kByName.end(), name,
                         [](uint8_t row, std::string_view n) { return kOpcodes[row].name < n; });
    return it != kByName.end() && kOpcodes[*it].name == name ? kOpcodes[*it].code : -1;
}

}  // namespace wexla::vm
