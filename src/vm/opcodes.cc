// Lookup of mnemonics in the opcode table.
#include "vm/opcodes.h"

namespace wexla::vm {

int find_opcode(std::string_view name) {
    for (const OpcodeInfo& info : kOpcodes)
        if (info.name == name) return info.code;
    return -1;
}

}  // namespace wexla::vm
