// Listing VM code one instruction per line, by the operand kinds of the opcode table.
#include "vm/disasm.h"

#include <cstdio>

#include "vm/opcodes.h"
#include "vm/wait_layout.h"

namespace wexla::vm {
namespace {

// Masks to 16 bits, so a wider or negative value still gives exactly four digits and fits the
// buffer.
std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

// A pattern text as a quoted string with the unprintable bytes escaped.
std::string quoted(const std::string& s) {
    std::string q = "\"";
    // Reading each byte as unsigned keeps those from 0x80 up positive, so they pass the 0x7F test
    // and print as two hex digits rather than sign-extended.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02X", c);
            q += b;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

int32_t cell32(const DataSpace& ds, Addr a) {
    uint32_t v = 0;
    // Cells are stored low byte first, so the loop starts at the highest address: FB FF FF FF
    // becomes 0xFFFFFFFB, which is -5. The cast wraps each address within the data space.
    for (int i = 3; i >= 0; --i) v = (v << 8) | ds.byte(static_cast<Addr>(a + i));
    return static_cast<int32_t>(v);
}

}  // namespace

std::string operand_text(const DataSpace& ds, Addr a) {
    const OpcodeInfo* row = opcode_info(ds.byte(a));
    if (!row) return {};
    std::string text;
    bool decimal = row->operand == Operand::Pos || row->operand == Operand::Value;
    // Operands start after the opcode byte and take two bytes each, so switch prints two cells and
    // a row of width 0 leaves the text empty.
    for (int k = 0; k < row->width; k += 2) {
        Addr o = static_cast<Addr>(a + 1 + k);
        text += ' ';
        text += decimal ? std::to_string(ds.cell(o)) : hex4(ds.ucell(o));
    }
    return text;
}

std::string disassemble_one(const DataSpace& ds, Addr a, Addr* next) {
    std::string line = hex4(a) + ": ";
    uint8_t code = ds.byte(a);
    Addr o = static_cast<Addr>(a + 1);
    const OpcodeInfo* row = opcode_info(code);
    if (!row) {
        // Only the one byte is skipped, so the listing picks up again at the very next address.
        char b[16];
        std::snprintf(b, sizeof b, "?? %u\n", code);
        *next = o;
        return line + b;
    }
    const OpcodeInfo& info = *row;
    line += std::string(info.name) + operand_text(ds, a);
    if (!waits_for_record(info.operand)) {
        *next = static_cast<Addr>(o + info.width);
        return line + "\n";
    }
    // The wait record: its cell, then the table.
    auto at = [&](int offset) { return static_cast<Addr>(o + offset); };
    // The count is a single byte and fixes the length of the table, hence also where the next
    // instruction or any trailing fields begin.
    int n = ds.byte(at(kWaitCaseCount));
    line += " cell " + hex4(ds.ucell(at(kWaitCell))) + "\n";
    line += "      timeout " + std::to_string(cell32(ds, at(kWaitTimeout))) + " to " +
            hex4(ds.ucell(at(kWaitTimeoutTarget))) + ", key to " +
            hex4(ds.ucell(at(kWaitKeyTarget))) + ", cases " + std::to_string(n) + "\n";
    for (int k = 0; k < n; ++k) {
        // The case holds the address of a cell, and that cell holds the address of the text: 6100
        // leads to 6000, where the string lies.
        Addr pattern = ds.ucell(at(wait_case_pattern(k)));
        line += "      case " + std::to_string(k) + " to " +
                hex4(ds.ucell(at(wait_case_target(k)))) + ", pattern " + hex4(pattern) + " " +
                quoted(ds.c_string(ds.ucell(pattern))) + "\n";
    }
    *next = at(wait_record_size(n));
    // These fields follow the case table, so *next serves as the read position and moves past each
    // one. The hangup target comes first, then the regex bits.
    if (info.operand == Operand::WaitRecHangup || info.operand == Operand::WaitRecRe) {
        line += "      hangup to " + hex4(ds.ucell(*next)) + "\n";
        *next = static_cast<Addr>(*next + 2);
    }
    if (info.operand == Operand::WaitRecRe) {
        // The mask spans two cells, low half first: cells 0000 and 0001 give 0x00010000, which is
        // bit 16.
        uint32_t bits = ds.ucell(*next) | uint32_t{ds.ucell(static_cast<Addr>(*next + 2))} << 16;
        line += "      regex cases";
        for (int k = 0; k < n; ++k)
            if (bits >> k & 1) line.append(1, ' ').append(std::to_string(k));
        line += "\n";
        *next = static_cast<Addr>(*next + 4);
    }
    return line;
}

std::string disassemble(const DataSpace& ds, Addr start, Addr end) {
    std::string out;
    Addr a = start;
    for (;;) {
        if (end != 0 && a >= end) break;
        Addr next;
        out += disassemble_one(ds, a, &next);
        // Tested after the line is added, so the exit itself is listed. Looking only at opcode
        // bytes keeps an operand of 49 from ending the listing.
        if (end == 0 && ds.byte(a) == static_cast<uint8_t>(Op::exit)) break;
        // Addresses must rise on each pass, which bounds the loop even when no exit turns up: a
        // one-byte instruction at FFFF gives next 0 and stops here, already listed.
        if (next <= a) break;  // wrapped past the end of the space
        a = next;
    }
    return out;
}

}  // namespace wexla::vm
