// State of the library instructions that outlives one instruction: open files, environment.
#pragma once

namespace wexla::vm {

struct LibraryState {};

}  // namespace wexla::vm
