// Tests of the mnemonic lookup the assembler uses.
#include "vm/opcodes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wexla::vm {
namespace {

// The row whose name is exactly s, found the slow way.
int scan_for(const std::string& s) {
    for (const OpcodeInfo& op : kOpcodes)
        if (op.name == s) return op.code;
    return -1;
}

TEST(FindOpcode, EveryMnemonicGivesItsCodeAndNothingElseMatches) {
    for (const OpcodeInfo& op : kOpcodes) {
        std::string name(op.name);
        SCOPED_TRACE(name);
        EXPECT_EQ(find_opcode(name), op.code);
        // Near misses: the lookup is exact and case-sensitive (a prefix such as "push" of
        // "pusha" may be a mnemonic of its own).
        std::string upper = name;
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        std::vector<std::string> near = {name + "x", name.substr(0, name.size() - 1),
                                         name + std::string(1, '\0'), upper, " " + name};
        for (const std::string& n : near) EXPECT_EQ(find_opcode(n), scan_for(n)) << n;
    }
    for (const char* other : {"", " ", "end-code", "(", "nosuch", "pusha pusha"})
        EXPECT_EQ(find_opcode(other), -1) << other;
}

}  // namespace
}  // namespace wexla::vm
