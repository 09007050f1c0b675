// The execution engine: runs byte-coded instructions from a data-space address.
#pragma once

#include <memory>

#include "vm/machine.h"

namespace wexla::vm {

/// The two engines. The plain one fetches every instruction from the data space as it runs
/// (the reference); the decoded one runs a cached, decoded form of the same bytes. Nothing a
/// script can see depends on the choice.
enum class EngineKind { plain, decoded };

/// The engine the build chooses.
#if WEXLA_ENGINE_PLAIN
inline constexpr EngineKind kDefaultEngine = EngineKind::plain;
#else
inline constexpr EngineKind kDefaultEngine = EngineKind::decoded;
#endif

/// An engine with what it keeps between runs; the machine holds one (Machine::engine), made on
/// the first run.
class Engine {
  public:
    virtual ~Engine() = default;
    virtual EngineKind kind() const = 0;
    /// One engine run from ip (see engine()).
    virtual int run(Machine& m, Addr ip) = 0;
};

/// From now on the machine runs its bytes in the engine given (the one it had is let go).
void use_engine(Machine& m, EngineKind kind);

/// Runs the sequence at ip until exit (opcode 49; the run returns 0), an instruction that ends
/// the run (its return code), or a failure (-1, its message written). May be entered recursively;
/// past kMaxNesting nested runs it writes "Stack overflow!" and fails.
int engine(Machine& m, Addr ip);

/// The plain engine's run, whatever engine the machine holds.
int engine_plain(Machine& m, Addr ip);

/// One level of a plain run from ip, counting no nesting of its own: the decoded engine goes
/// on with it where it decodes nothing (outside the dictionary arena).
int run_plain_level(Machine& m, Addr ip);

/// The decoded engine (decoded_engine.cc).
std::unique_ptr<Engine> make_decoded_engine(Machine& m);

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

// ---- what both engines do between instructions, and say

/// The checkpoint after an instruction that found something pending: a fault is reported
/// (false: the run fails), then the interrupt record is looked at (its handler may run).
bool checkpoint(Machine& m);

/// Whether trace lines are asked for (tracemode).
bool tracing(const Machine& m);

/// Writes the trace line of the instruction at ip.
void trace_instruction(Machine& m, Addr ip);

/// Writes the trace line of the end of a run at ip, the data stack being depth deep ("ret").
void trace_return(Machine& m, int depth, Addr ip);

/// "Stack overflow!": a run or an interpretation past kMaxNesting. Gives kRcFail.
int stack_overflow(Machine& m);

/// A byte that is no instruction. Gives kRcFail.
int internal_error(Machine& m, uint8_t code);

}  // namespace wexla::vm
