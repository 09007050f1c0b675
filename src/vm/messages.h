// The two console message routines: with and without the program-name prefix.
#pragma once

#include "vm/machine.h"

namespace wexla {

/// Writes progname, ": " and the formatted message to standard error, then flushes it.
void err_printf(Machine& m, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/// Writes the formatted message alone to standard error, then flushes it.
void con_printf(Machine& m, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/// Writes the formatted text to standard output (scripts' output, echo); not flushed.
void out_printf(Machine& m, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace wexla
