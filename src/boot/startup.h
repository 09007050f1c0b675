// Start-up: the command line, the boot order and the exit codes.
#pragma once

namespace wexla::boot {

/// The program: options, bootstrap, def-files or image, exec words, driver, terminal loop.
/// Returns the exit code.
int main_entry(int argc, char** argv);

}  // namespace wexla::boot
