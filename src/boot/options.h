// The command line: options read letter by letter, and the words left to interpret.
#pragma once

#include <string>
#include <vector>

#include "vm/machine.h"

namespace wexla::boot {

struct Options {
    bool ignore_image = false;  ///< -d
    bool exec_early = false;    ///< -E (cleared by -e)
    bool strict = false;        ///< --strict: a normal end after a failure exits with 4
    bool have_dictname = false;
    std::string dictname;            ///< the operand of -D
    std::vector<std::string> words;  ///< the exec words
};

/// Usage line, option list and version line, exactly as printed on standard output.
extern const char kUsageLine[];
extern const char kOptionList[];
extern const char kVersionLine[];
/// What --help writes after the usage line and the option list: the long options, the
/// environment variables and where the manual is.
extern const char kHelpMore[];

/// Reads the arguments after argv[0]. Returns -1 when start-up goes on, else the exit code
/// after the usage, the option list, the version or a message was written (2 for -h, -?, -V;
/// 1 for an unknown letter or a missing or too long -D operand; 0 for --help and --version).
/// Long options stand before the exec words, as the letters do.
int parse_options(Machine& m, int argc, char** argv, Options* opts);

}  // namespace wexla::boot
