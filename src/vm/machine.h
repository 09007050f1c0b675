// The machine: the data space, the interpreter context, the compile mode and the platform
// services one running wexla uses. Everything is reached through it; there are no globals.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/driver.h"
#include "platform/files.h"
#include "platform/output.h"
#include "platform/port_list.h"
#include "platform/share.h"
#include "platform/waiter.h"
#include "vm/data_space.h"
#include "vm/layout.h"
#include "vm/library_state.h"
#include "vm/name_index.h"

namespace wexla {

class TextFile;
class ProcessRunner;

namespace vm {
class Engine;
}  // namespace vm
namespace text {
class RegexCache;
}  // namespace text
namespace comm {
struct CommState;
struct WaitState;
}  // namespace comm
namespace console {
struct EditorState;
}  // namespace console

/// The state of a subsystem above the machine, which the machine holds but does not know:
/// the subsystem makes it on first use (see comm::comm_state) and gives the deleter.
template <class T>
using Held = std::unique_ptr<T, void (*)(T*)>;

/// The interpreter context: the dictionary's ends and the input source.
struct Context {
    Addr origin = 0;
    Addr here = 0;
    Addr last = 0;
    TextFile* file = nullptr;      ///< the input file; nullptr: the string at cursor is the input
    const char* cursor = nullptr;  ///< next character of the input string (NUL-terminated)
    Addr editmode_cell = 0;
};

/// Return codes of engine runs and interpretations.
enum Rc : int { kRcOk = 0, kRcFail = -1, kRcBye = 1, kRcTerm = 2, kRcStop = 3 };

/// Bound on nested engine runs and interpretations (call, include, forth, brackets).
constexpr int kMaxNesting = 1000;

struct Machine {
    // A constructor of its own, so that a value-initialised machine (make_unique) is not
    // first cleared as a whole: the data space clears itself, every other member has its
    // initialiser.
    Machine() {}

    DataSpace ds;
    /// The decoded engine's one look after every instruction: not 0 while something asks for
    /// its checkpoint. Every cause sets it: the signal handler beside the interrupt record, a
    /// fault, tracemode, the time-out of a bounded run; the engine clears it when it loads
    /// its registers and sets it again from the causes still there. Right after the data
    /// space, so that the engine reaches it from the same base.
    volatile sig_atomic_t attention = 0;
    Context ctx;
    int compile_mode = 0;  ///< 0 interpreting, 1 compiling, 2 inside brackets
    int nesting = 0;       ///< nested engine runs and interpretations in progress

    // Where text goes: standard output (scripts, echo) and standard error (messages, trace).
    Output* out = nullptr;
    Output* err = nullptr;

    // Platform services; a test puts fakes here.
    Console* console = nullptr;
    Clock* clock = nullptr;
    Driver* driver = nullptr;              ///< nullptr until the driver is opened
    DriverFactory open_driver = nullptr;   ///< how driver_open finds the port
    std::unique_ptr<Driver> driver_owner;  ///< the driver that open_driver made
    Waiter* waiter = nullptr;
    ProcessRunner* proc = nullptr;               ///< runs the stages of system
    platform::Files* files = nullptr;            ///< opens files, answers for the environment
    PortLister list_ports = nullptr;             ///< finds the serial ports for the word ports
    platform::ShareOpener open_share = nullptr;  ///< how share makes its socket
    /// The session's share while there is one (comm owns it), for the waiter to serve.
    platform::ShareServer* share = nullptr;

    /// Set (to non-zero) by the signal handler; the engine and the waiting loops look at it.
    const volatile sig_atomic_t* interrupt = nullptr;
    /// Called when the interrupt record is seen after the driver was opened; normally it
    /// writes "^C abort...", closes the driver, restores the terminal and exits with 3.
    void (*on_interrupt)(Machine&) = nullptr;

    /// Hands what waits in memory for the kernel (the send queue, the screen, the capture
    /// log) to it; set by the communications layer. Called through before_block.
    void (*on_block)(Machine&) = nullptr;

    std::string progname = "wexla";  ///< prefix of err_printf
    std::string progdir;             ///< directory of the running executable

    uint32_t rand_state = 0;
    /// The exit status halt asked for (0 to 255), or -1. Once set the program is ending:
    /// halt's return code, that of bye, carries the end outwards, and the callers that would
    /// go on after a bye (start-up, brackets) look here.
    int halt_status = -1;

    /// The engine that runs the bytes, with what it keeps between runs: made on the first run
    /// (the build's choice), or chosen with vm::use_engine.
    Held<vm::Engine> engine{nullptr, nullptr};

    /// The dictionary's index of names (dict_find keeps it; a lookup may build it).
    mutable vm::NameIndex names;

    vm::LibraryState lib;
    Held<comm::WaitState> waits{nullptr, nullptr};
    /// The compiled forms of the wait's regex patterns, by their text (see vm/regex_cache.h).
    Held<text::RegexCache> regexes{nullptr, nullptr};
    Held<console::EditorState> editor{nullptr, nullptr};
    Held<comm::CommState> comm{nullptr, nullptr};

    /// Finds the file include names (boot sets the start-up file search); nullptr: the name
    /// is the path.
    bool (*find_file)(const Machine& m, const std::string& name, std::string* path) = nullptr;

    // Registers A and B live in the data space.
    Cell reg_a() const { return ds.cell(layout::kRegA); }
    Cell reg_b() const { return ds.cell(layout::kRegB); }
    void set_a(int v) { ds.set_cell(layout::kRegA, v); }
    void set_b(int v) { ds.set_cell(layout::kRegB, v); }

    /// Value of a bootstrap variable's cell.
    Cell var(Addr cell) const { return ds.cell(cell); }

    /// To be called whenever the program is about to block (a key read, a sleep, a child
    /// program): nothing written may stay in memory meanwhile.
    void before_block() {
        if (on_block)
            on_block(*this);
        else if (out)
            out->flush();
    }

    /// Runs the interrupt handler when the signal record is set.
    void check_interrupt() {
        if (interrupt && *interrupt && on_interrupt) on_interrupt(*this);
    }
};

}  // namespace wexla
