// Start-up: the program's own path, the boot order, the def-files and the exit codes.
#include "boot/startup.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "boot/console_platform.h"
#include "boot/options.h"
#include "boot/startup_file.h"
#include "boot/terminal_loop.h"
#include "comm/terminal.h"
#include "dict/dictionary.h"
#include "dict/image.h"
#include "dict/interpreter.h"
#include "dict/text_file.h"
#include "platform/posix/port_factory.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_port_list.h"
#include "platform/posix/posix_process.h"
#include "platform/posix/share_server.h"
#include "platform/posix/std_output.h"
#include "platform/posix/stdio_port.h"
#include "text/paths.h"
#include "vm/activity.h"
#include "vm/layout.h"
#include "vm/messages.h"

namespace wexla::boot {
namespace {

/// The directory of the running executable, "/" as separator.
std::string program_dir(const char* argv0) {
    std::string self = posix::executable_path();
    if (self.empty() && argv0) self = argv0;
    text::replace_char(self, '\\', '/');
    return text::dir_part(self);
}

/// The platform objects of one run. The console, the clock and the waiter are owned by their
/// own subsystems; a null one means that service is not there (the interpreter is null-safe
/// where it reads the keyboard).
void wire_platform(Machine& m, Output& out, Output& err, ConsolePlatform& console,
                   posix::PosixProcessRunner& runner, posix::PosixFiles& files) {
    m.out = &out;
    m.err = &err;
    console.wire(m);
    m.proc = &runner;
    m.files = &files;
    m.open_driver = posix::open_port_from_env;
    m.list_ports = posix::list_serial_ports_of_system;
    m.open_share = posix::open_unix_share;
    m.find_file = find_startup_file;
}

/// Runs the exec words as one line, each word after a space. 0 when there are none.
int run_exec_words(Machine& m, const std::vector<std::string>& words) {
    if (words.empty()) return 0;
    // The line is a string input outside the data space, so a Linux command line longer
    // than the 255 characters of a DOS command tail is taken whole.
    std::string line;
    for (const std::string& w : words) line += " " + w;
    return vm::count_failure(m, dict::interpret_string(m, line.c_str()));
}

/// Runs init or deinit; a failure counts, the result ends nothing.
void run_hook(Machine& m, const char* name) { vm::count_failure(m, dict::run_word(m, name)); }

/// Interprets a def-file with the interpreter's result in *rc; false when it cannot be opened.
/// A failure is counted and, with where?, placed before the caller's line.
bool interpret_def_file(Machine& m, const std::string& path, int* rc) {
    TextFile file(m.files, path);
    if (!file.is_open()) return false;
    m.ctx.file = &file;
    *rc = vm::count_failure(m, dict::interpret(m));
    m.ctx.file = nullptr;
    if (*rc < 0) dict::report_where(m, path, file);
    return true;
}

/// The exit status of a halt, or -1 when none ran.
int halted(const Machine& m) { return m.halt_status; }

/// The exit status of a normal end: what a halt chose, else 4 when strict is set and an
/// activity failed, else 0.
constexpr int kStrictFailed = 4;
int end_status(const Machine& m) {
    if (halted(m) >= 0) return halted(m);
    bool strict = m.ds.cell(layout::kStrict) != 0;
    return strict && m.ds.cell(layout::kFailures) != 0 ? kStrictFailed : 0;
}

/// Fills the dictionary from the image or the def-files. Returns -1 when start-up goes on,
/// else the exit code.
int fill_dictionary(Machine& m, const Options& opts) {
    // Before the driver is open, a halt ends the program at once.
    std::string path;
    if (!opts.ignore_image && find_startup_file(m, m.ds.c_string(layout::kDictname), &path)) {
        if (dict::load_image(m, path.c_str()) < 0) return 1;
        if (opts.exec_early && run_exec_words(m, opts.words) == kRcBye) return end_status(m);
        return -1;
    }
    if (!find_startup_file(m, "kernel.def", &path)) {
        err_printf(m, "missing kernel.def\n");
        return 1;
    }
    int rc = 0;
    if (!interpret_def_file(m, path, &rc)) {
        err_printf(m, "%s: can't open\n", path.c_str());
        return 1;
    }
    if (rc < 0) {
        err_printf(m, "%s: error\n", path.c_str());
        return 1;
    }
    if (halted(m) >= 0) return halted(m);
    if (opts.exec_early && run_exec_words(m, opts.words) == kRcBye) return end_status(m);
    if (find_startup_file(m, "wexla.def", &path)) {
        rc = 0;  // a wexla.def that cannot be opened counts as absent
        interpret_def_file(m, path, &rc);
        if (rc < 0) {
            err_printf(m, "%s: def-file corrupt\n", path.c_str());
            return 1;
        }
        if (rc == kRcBye) return end_status(m);
    }
    return -1;
}

/// The quiet awaited from the far end after the keys ended, at start.
constexpr Cell kLingerStartMs = 500;

/// The boot order after the options; returns the exit code.
int boot(Machine& m, const Options& opts, ConsolePlatform& console) {
    int64_t now = m.clock ? m.clock->calendar_seconds() : static_cast<int64_t>(std::time(nullptr));
    m.rand_state = static_cast<uint32_t>(now & 0xFFFF);

    dict::build_bootstrap(m);
    if (opts.have_dictname) m.ds.store_string(layout::kDictname, opts.dictname);
    if (opts.strict) m.ds.set_cell(layout::kStrict, 1);
    m.ds.set_cell(layout::kLinger, kLingerStartMs);

    if (int code = fill_dictionary(m, opts); code >= 0) return code;

    if (comm::driver_open(m) < 0) return 1;
    console.driver_opened();
    // The result of init cannot end the program; a halt there, in the exec words, on a
    // command line or at a forth prompt ends it here, through deinit and the shutdown.
    run_hook(m, "init");
    bool ended = halted(m) >= 0 || (!opts.exec_early && run_exec_words(m, opts.words) == kRcBye);
    if (!ended) boot::terminal_loop(m);
    run_hook(m, "deinit");
    // What arrives while the last bytes go out is still shown and logged: the log closes
    // after the port. A sending that the user stopped at the end counts as stopped by the
    // quit key.
    bool stopped = comm::driver_close(m);
    comm::close_log(m);
    if (stopped) return 3;
    return end_status(m);
}

}  // namespace

int main_entry(int argc, char** argv) {
    posix::open_closed_standard_fds();
    posix::claim_stdio_for_port();  // before anything takes 0 and 1 for the console    // The sinks
                                    // outlive the machine, so that everything it writes is flushed
                                    // at the end.
    posix::StdOutput out(stdout);
    posix::StdOutput err(stderr);
    ConsolePlatform console;  // its end puts the terminal back
    posix::PosixProcessRunner runner;
    posix::PosixFiles files;
    auto m = std::make_unique<Machine>();
    wire_platform(*m, out, err, console, runner, files);

    const char* argv0 = argc > 0 ? argv[0] : nullptr;
    m->progdir = program_dir(argv0);
    if (argv0) {
        std::string self = argv0;
        text::replace_char(self, '\\', '/');
        std::string name = text::base_name(self);
        if (!name.empty()) m->progname = name;
    }

    Options opts;
    if (int code = parse_options(*m, argc, argv, &opts); code >= 0) return code;
    return boot(*m, opts, console);
}

}  // namespace wexla::boot
