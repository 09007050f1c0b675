// The dictionary image file: what `dump` writes and start-up loads.
#pragma once

#include "vm/machine.h"

namespace wexla::dict {

/// Writes the image to the file named in the dictname buffer. Returns 0 or -1 (message written).
int dump_image(Machine& m);

/// Loads the image at path right after the bootstrap. Returns 0 or -1 (message written).
int load_image(Machine& m, const char* path);

}  // namespace wexla::dict
