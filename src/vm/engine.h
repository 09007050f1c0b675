// The execution engine: runs byte-coded instructions from a data-space address.
#pragma once

#include "vm/machine.h"

namespace wexla::vm {

/// Runs the sequence at ip until exit (opcode 49; the run returns 0), an instruction that ends
/// the run (its return code), or a failure (-1, its message written). May be entered recursively;
/// past kMaxNesting nested runs it writes "Stack overflow!" and fails.
int engine(Machine& m, Addr ip);

/// Counts one level of nesting for engine runs and interpretations. ok() is false (after
/// "Stack overflow!" was written) when the bound is passed; the caller then fails.
class NestGuard {
  public:
    explicit NestGuard(Machine& m);
    ~NestGuard() { --m_.nesting; }
    bool ok() const { return ok_; }
    NestGuard(const NestGuard&) = delete;
    NestGuard& operator=(const NestGuard&) = delete;

  private:
    Machine& m_;
    bool ok_;
};

/// Writes the trace line of the instruction at ip (tracemode).
void trace_instruction(Machine& m, Addr ip);

}  // namespace wexla::vm
