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
    /// a wait record, then the hangup target (2 bytes): the wait of a construct with hangup
    WaitRecHangup,
    /// a wait record, then the hangup target (2 bytes, 0 for none) and 4 bytes whose bit k
    /// is set when case k is a regular expression: the wait of a construct with regex cases
    WaitRecRe,
};

/// Whether an instruction of that operand kind is followed by a wait record.
constexpr bool waits_for_record(Operand k) {
    return k == Operand::WaitRec || k == Operand::WaitRecHangup || k == Operand::WaitRecRe;
}

/// What the decoded engine may do with an instruction (see opcodes.def).
enum class Kind : uint8_t { other, simple, fusable, closing };

/// The stack effect of a fusable or closing instruction: the depth each stack needs before it
/// (-1: the operand's position) and the change it makes.
struct StackEffect {
    int8_t data_needs, data_change, return_needs, return_change;
};

enum class Op : uint8_t {
#define WX_OP(code, name, ident, operand, width, kind, effect, handler) ident = code,
#include "vm/opcodes.def"
#undef WX_OP
};

struct OpcodeInfo {
    uint8_t code;
    std::string_view name;
    Operand operand;
    uint8_t width;  ///< bytes of operand the engines read after the opcode
    Kind kind;
    StackEffect effect;
};

inline constexpr OpcodeInfo kOpcodes[] = {
#define WX_FX(dn, dc, rn, rc) \
    { dn, dc, rn, rc }
#define WX_OP(code, name, ident, operand, width, kind, effect, handler) \
    {code, name, operand, width, Kind::kind, effect},
#include "vm/opcodes.def"
#undef WX_OP
#undef WX_FX
};

/// The width column against the operand kinds: one cell for an address, a position or a
/// value, two for switch, nothing else.
constexpr bool widths_match_kinds() {
    for (const OpcodeInfo& i : kOpcodes) {
        int cells =
            i.operand == Operand::Switch ? 2
            : i.operand == Operand::Addr || i.operand == Operand::Pos || i.operand == Operand::Value
                ? 1
                : 0;
        if (i.width != 2 * cells) return false;
        if (i.kind != Kind::other && i.operand == Operand::Switch) return false;
    }
    return true;
}
static_assert(widths_match_kinds());

inline constexpr int kOpcodeCount = sizeof(kOpcodes) / sizeof(kOpcodes[0]);
/// The opcodes of the original machine; their rows never change (the image format and the
/// assembler depend on them). Later rows are appended after them, in rising code order; codes
/// between them may be unused (each addition has its own range of codes).
inline constexpr int kOriginalOpcodes = 118;
static_assert(kOpcodeCount >= kOriginalOpcodes && kOpcodeCount <= 256);
constexpr bool opcodes_in_order() {
    for (int i = 0; i < kOriginalOpcodes; ++i)
        if (kOpcodes[i].code != i) return false;
    for (int i = kOriginalOpcodes; i < kOpcodeCount; ++i)
        if (kOpcodes[i].code <= kOpcodes[i - 1].code) return false;
    return true;
}
static_assert(opcodes_in_order(), "row i < 118 must have code i, later rows rising codes");

/// The row of the opcode table for each byte value, -1 where no instruction has that code.
struct CodeRows {
    int16_t row[256];
};
constexpr CodeRows make_code_rows() {
    CodeRows r{};
    for (int c = 0; c < 256; ++c) r.row[c] = -1;
    for (int i = 0; i < kOpcodeCount; ++i) r.row[kOpcodes[i].code] = static_cast<int16_t>(i);
    return r;
}
inline constexpr CodeRows kCodeRows = make_code_rows();

/// The row of the instruction with that code, or -1 when there is none.
constexpr int opcode_row(int code) { return code < 0 || code > 255 ? -1 : kCodeRows.row[code]; }
/// The instruction with that code, or nullptr when there is none.
inline const OpcodeInfo* opcode_info(int code) {
    int row = opcode_row(code);
    return row < 0 ? nullptr : &kOpcodes[row];
}

// The first and the last of the original rows, and the wait, whose record the compiler lays.
static_assert(kOpcodes[0].name == "switch" && kOpcodes[0].operand == Operand::Switch);
static_assert(kOpcodes[51].name == "wait" && kOpcodes[51].operand == Operand::WaitRec);
static_assert(kOpcodes[117].name == "rs-type" && kOpcodes[117].operand == Operand::None);
static_assert(kOpcodes[opcode_row(121)].name == "wait-hangup" &&
              kOpcodes[opcode_row(121)].operand == Operand::WaitRecHangup);
static_assert(kOpcodes[opcode_row(145)].name == "wait-re" &&
              kOpcodes[opcode_row(145)].operand == Operand::WaitRecRe);

/// The opcode number of a mnemonic (exact, case-sensitive), or -1.
int find_opcode(std::string_view name);

/// Whether the assembler writes a cell of operand after the opcode: it does for every kind of
/// one cell, and for switch (its exit address; the record's address is assembled as a cell of
/// its own); wait's record is the compiler's work, so the assembler writes nothing for it.
constexpr bool assembler_has_operand(int code) {
    int row = opcode_row(code);
    if (row < 0) return false;
    Operand k = kOpcodes[row].operand;
    return k != Operand::None && k != Operand::WaitRec && k != Operand::WaitRecRe;
}
constexpr bool operands_end_at(int first_without) {
    for (int i = 0; i < kOriginalOpcodes; ++i)
        if (assembler_has_operand(i) != (i < first_without)) return false;
    return true;
}
static_assert(operands_end_at(19), "of the first 118 opcodes, 0 to 18 take an operand");

}  // namespace wexla::vm
