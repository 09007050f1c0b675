// State of the line editor that outlives one read: the history ring's next-slot index.
#pragma once

namespace wexla::console {

struct EditorState {
    int next_slot = -1;  ///< -1 until the first internal-editor read empties the ring
};

}  // namespace wexla::console
