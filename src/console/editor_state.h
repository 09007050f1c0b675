// State of the line editor that outlives one read: the history ring's next-slot index.
#pragma once

#include "vm/machine.h"

namespace wexla::console {

struct EditorState {
    int next_slot = -1;  ///< -1 until the first internal-editor read empties the ring
};

/// The machine's EditorState, made on first use.
inline EditorState& editor_state(Machine& m) {
    if (!m.editor) m.editor = Held<EditorState>(new EditorState, [](EditorState* s) { delete s; });
    return *m.editor;
}

}  // namespace wexla::console
