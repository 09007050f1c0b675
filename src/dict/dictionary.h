// The dictionary: entries in the arena, newest first through their links.
#pragma once

#include <string_view>

#include "vm/allot.h"
#include "vm/machine.h"

namespace wexla::dict {

// Entry layout: flags byte, link cell, param cell, the name and its NUL, then the body.
constexpr int kFlagsOffset = 0;
constexpr int kLinkOffset = 1;
constexpr int kParamOffset = 3;
constexpr int kNameOffset = 5;

// Flags values and class bits.
constexpr uint8_t kCodeWord = 0;
constexpr uint8_t kDataWord = 1;
constexpr uint8_t kMarker = 255;
/// Set in data words and markers, whose bodies are not run: a data word pushes its param.
constexpr uint8_t kNotCodeBit = 1;
constexpr uint8_t kDefinitionBit = 2;
constexpr uint8_t kImmediateBit = 4;
constexpr uint8_t kCommandBit = 8;

inline uint8_t entry_flags(const Machine& m, Addr e) { return m.ds.byte(e); }
inline Addr entry_link(const Machine& m, Addr e) {
    return m.ds.ucell(static_cast<Addr>(e + kLinkOffset));
}
inline Addr entry_param(const Machine& m, Addr e) {
    return m.ds.ucell(static_cast<Addr>(e + kParamOffset));
}

/// Writes a new entry at here and returns its address; here moves to its param (the first body
/// byte). An entry that would not end below the arena's end is refused: "dictionary overflow"
/// (with the program-name prefix) and 0, nothing written.
Addr dict_create(Machine& m, uint8_t flags, std::string_view name);

/// The newest entry whose name equals name byte for byte, or 0.
Addr dict_find(const Machine& m, std::string_view name);

/// Removes the named entry and every newer one: last := its link, here := its address.
/// Returns 0, or -1 when the name is not found.
int dict_forget_to(Machine& m, std::string_view name);

/// Moves here by count bytes (see vm::dict_allot).
using vm::dict_allot;

/// Builds the bootstrap dictionary and the initial contents of the fixed buffers and tables.
void build_bootstrap(Machine& m);

}  // namespace wexla::dict
