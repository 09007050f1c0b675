// The opcode table as C++: numbers, mnemonics and operand kinds, generated from opcodes.def.
#pragma once

#include <cstdint>
#include <string_view>

namespace wexla::vm {

/// What follows the opcode byte.
enum class Operand : uint8_t {
    None,     ///< nothing
    Switch,   ///< two cells: the exit address and the wait record's address
    Addr,     ///< one cell: a data-space address
    Pos,      ///< one cell: a stack position, 1 = top
    Value,    ///< one cell: a value
    WaitRec,  ///< a wait record: the wait cell and a table of 9 + 4n bytes
};

enum class Op : uint8_t {
#define WX_OP(code, name, ident, operand, handler) ident = code,
#include "vm/opcodes.def"
#undef WX_OP
};

struct OpcodeInfo {
    uint8_t code;
    std::string_view name;
    Operand operand;
};

inline constexpr OpcodeInfo kOpcodes[] = {
#define WX_OP(code, name, ident, operand, handler) {code, name, operand},
#include "vm/opcodes.def"
#undef WX_OP
};

/// Rows of the opcode table. Codes 0 to 117 are the original instruction set, row i code i;
/// instructions added since follow in rising order of code, with gaps where a code is unused.
inline constexpr int kOpcodeCount = sizeof(kOpcodes) / sizeof(kOpcodes[0]);
inline constexpr int kBaseOpcodes = 118;
constexpr bool opcodes_in_order() {
    if (kOpcodeCount < kBaseOpcodes) return false;
    for (int i = 0; i < kBaseOpcodes; ++i)
        if (kOpcodes[i].code != i) return false;
    for (int i = kBaseOpcodes; i < kOpcodeCount; ++i)
        if (kOpcodes[i].code <= kOpcodes[i - 1].code) return false;
    return true;
}
static_assert(opcodes_in_order(),
              "rows 0 to 117 have codes 0 to 117; later rows rise in code order");

/// The row of an opcode, or nullptr for a byte that is no instruction.
constexpr const OpcodeInfo* opcode_info(int code) {
    if (code >= 0 && code < kBaseOpcodes) return &kOpcodes[code];
    for (int i = kBaseOpcodes; i < kOpcodeCount; ++i)
        if (kOpcodes[i].code == code) return &kOpcodes[i];
    return nullptr;
}

/// The opcode number of a mnemonic (exact, case-sensitive), or -1.
int find_opcode(std::string_view name);

/// Bytes of operand that the assembler writes after the opcode: 2 for opcodes 0 to 18.
constexpr bool assembler_has_operand(int code) { return code < 19; }

}  // namespace wexla::vm
