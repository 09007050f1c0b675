// The search for start-up files and included files.
#pragma once

#include <string>

#include "vm/machine.h"

namespace wexla::boot {

/// Longest path a candidate may have (the path buffer holds 255 bytes and a NUL).
constexpr size_t kMaxPath = 255;

/// Finds name: as given, in progdir, in the directories named by WEXLA, HOME and ETC (in
/// that order, backslashes taken as "/"), then in the data directory beside the program's
/// (progdir/../share/wexla), then in the one named at build time. Returns true
/// with the first candidate that exists in *path; false when none does. Candidates longer
/// than kMaxPath are skipped.
bool find_startup_file(const Machine& m, const std::string& name, std::string* path);

}  // namespace wexla::boot
