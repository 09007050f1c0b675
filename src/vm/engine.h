// The execution engine: runs byte-coded instructions from a data-space address.
#pragma once

#include "vm/machine.h"

namespace wexla::vm {

/// Runs the sequence at ip until exit (opcode 49; the run returns 0), an instruction that ends
/// the run (its return code), or a failure (-1, its message written). May be entered recursively;
/// past kMaxNesting nested runs it writes "Stack overflow!" and fails.
/// It runs in the engine the machine chooses (Machine::plain_engine); both give the same result.
int engine(Machine& m, Addr ip);

/// The plain engine, the reference: fetches and dispatches every byte as it runs.
int engine_plain(Machine& m, Addr ip);

/// The decoded engine (decoded_engine.cc): runs bodies decoded once into handlers with their
/// operands, fused where a sequence allows it, and kept until a write touches their bytes.
int engine_decoded(Machine& m, Addr ip);

/// One level of a plain run from ip, counting no nesting of its own: the decoded engine goes
/// on with it where it decodes nothing (outside the dictionary arena).
int run_plain_level(Machine& m, Addr ip);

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
