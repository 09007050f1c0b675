// A small assembler for tests: instructions by their opcode names, so a test reads as the code
// it runs instead of a row of opcode numbers.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vm/data_space.h"
#include "vm/opcodes.h"

namespace wexla::fake {

/// Assembles text laid down at origin into bytes. Words are separated by blanks:
/// - a mnemonic of the opcode table, then as many operand cells as its width takes (one for an
///   address, a position or a value, two for switch, none for the rest; a wait's record is
///   given as bytes);
/// - `name:` marks a label; a label name as an operand is its address (forward labels too);
/// - `#N` lays down the byte N, `#@name` the two bytes of a label's address;
/// - numbers are decimal, with a sign, or hexadecimal after 0x.
/// An unknown word fails the test and assembles nothing.
inline std::vector<int> assemble(const std::string& text, Addr origin) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    std::map<std::string, int> labels;
    std::vector<int> out;
    for (int pass = 0; pass < 2; ++pass) {
        out.clear();
        auto value = [&](const std::string& w) -> int {
            if (labels.count(w)) return labels[w];
            char* end = nullptr;
            long v = std::strtol(w.c_str(), &end, 0);
            if (end && *end == 0 && !w.empty()) return static_cast<int>(v);
            if (pass == 1) ADD_FAILURE() << "assemble: " << w << ": no number and no label";
            return 0;
        };
        auto cell = [&](int v) {
            out.push_back(v & 0xFF);
            out.push_back((v >> 8) & 0xFF);
        };
        for (size_t i = 0; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w.size() > 1 && w.back() == ':') {
                labels[w.substr(0, w.size() - 1)] = origin + static_cast<int>(out.size());
            } else if (w.rfind("#@", 0) == 0) {
                cell(value(w.substr(2)));
            } else if (w[0] == '#') {
                out.push_back(value(w.substr(1)) & 0xFF);
            } else {
                int code = vm::find_opcode(w);
                if (code < 0) {
                    ADD_FAILURE() << "assemble: " << w << ": unknown code";
                    return {};
                }
                out.push_back(code);
                for (int k = 0; k < vm::opcode_info(code)->width / 2; ++k) {
                    if (++i >= words.size()) {
                        ADD_FAILURE() << "assemble: " << w << ": missing operand";
                        return {};
                    }
                    cell(value(words[i]));
                }
            }
        }
    }
    return out;
}

}  // namespace wexla::fake
