// The disassembler: a listing of VM code driven by the opcode table.
#pragma once

#include <string>

#include "vm/data_space.h"

namespace wexla::vm {

/// The operand of the instruction at a as the trace and the listing show it: " 1234" for an
/// address (two for switch), " -5" for a position or a value, nothing for the rest (a wait's
/// record the listing shows on lines of its own).
std::string operand_text(const DataSpace& ds, Addr a);

/// The listing of one instruction at a, ending in "\n": "AAAA: name operands", addresses as
/// four upper-case hex digits, positions and values signed. A wait is followed by its record,
/// one indented line for the cell, time-out and key, one per case. A byte above the table shows
/// as "?? nn". *next receives the address after the instruction.
std::string disassemble_one(const DataSpace& ds, Addr a, Addr* next);

/// The listing from start: up to and including the first exit when end is 0, otherwise every
/// instruction that begins below end. The listing also stops where it would wrap past 0xFFFF.
std::string disassemble(const DataSpace& ds, Addr start, Addr end = 0);

}  // namespace wexla::vm
