// portrun, transfer and the automatic ZMODEM receive.
#include "xsystem/port_run.h"

#include "comm/terminal.h"
#include "platform/process.h"
#include "vm/layout.h"
#include "vm/messages.h"
#include "vm/ops.h"
#include "vm/stack.h"
#include "xsystem/run.h"

namespace wexla::xsystem {

namespace {

constexpr char kShell[] = "/bin/sh";  // portrun's command interpreter
// The literal is split after \x18 because a hex escape takes in all hex digits that follow, and
// "B00" would become part of it. Joined, the pattern has six bytes: two stars, 0x18, 'B', '0',
// '0'.
constexpr char kZmodemStart[] =
    "**\x18"
    "B00";

// What the driver has taken from the line and not handed out, to the screen and the log as
// the terminal would have shown it.
void show_buffered(Machine& m) {
    while (size_t held = m.driver->readiness().buffered)
        if (comm::pump(m, held).taken == 0) break;
    comm::flush_pending(m);
}

}  // namespace

int run_on_port(Machine& m, const std::string& path, const std::vector<std::string>& argv,
                const std::vector<uint8_t>& first, const char* who) {
    if (!m.driver) {
        con_printf(m, "%s: the port is not open\n", who);
        return -1;
    }
    if (!m.proc) {
        con_printf(m, "%s: no process runner\n", who);
        return -1;
    }
    show_buffered(m);
    // What scripts wrote to their open files must be in the files before a child reads them.
    vm::flush_script_files(m.lib);
    if (m.out) m.out->flush();
    if (m.console) m.console->suspend();
    // The child speaks to the driver itself, past the pump and the session recording: no
    // transferred byte is recorded.
    int result = m.proc->run_on_line(path, argv, *m.driver, first);
    if (m.console) m.console->resume();
    if (result < 0) con_printf(m, "%s: can't run %s\n", who, path.c_str());
    return result;
}

// Needs m.proc to be set; run_transfer checks that first. A name with a slash is tested as it
// stands and never searched for. The result is empty when nothing executable is found.
std::string find_on_path(Machine& m, const std::string& name) {
    if (name.find('/') != std::string::npos) return m.proc->is_executable(name) ? name : "";
    std::string path = m.proc->env("PATH").value_or("/usr/bin:/bin");
    size_t start = 0;
    for (;;) {
        size_t end = path.find(':', start);
        // For "/usr/bin:/bin" the first colon is at 8, giving "/usr/bin"; start then becomes 9, no
        // further colon is found, and the rest, "/bin", is tried before the loop ends. Empty
        // entries are skipped, so they do not stand for the current directory.
        std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (m.proc->is_executable(candidate)) return candidate;
        }
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

std::vector<std::string> transfer_names(Machine& m, const std::string& text) {
    if (text.find_first_not_of(" \t") == std::string::npos) return {};
    // This test comes before splitting so that an existing file with blanks in its name stays one
    // argument. Only a text that names no file as a whole is split.
    if (m.proc->exists(text)) return {text};
    return split_arguments(text);
}

int run_transfer(Machine& m, const std::string& name, const std::string& text,
                 const std::vector<uint8_t>& first) {
    if (!m.proc) {
        con_printf(m, "%s: no process runner\n", name.c_str());
        return -1;
    }
    std::string path = find_on_path(m, name);
    if (path.empty()) {
        con_printf(m, "%s: not found; install lrzsz\n", name.c_str());
        return -1;
    }
    // The first argument is the name as given, while the file executed is the path found for it.
    std::vector<std::string> argv{name};
    std::vector<std::string> names = transfer_names(m, text);
    // The names are arguments, never options, whatever they begin with.
    if (!names.empty()) argv.push_back("--");
    for (std::string& n : names) argv.push_back(std::move(n));
    return run_on_port(m, path, argv, first, name.c_str());
}

// Takes one byte at a time and keeps its place in matched_, so a pattern spread over several reads
// is still found. After "**" a third star leaves matched_ at 2, because the last two bytes are
// again "**"; thus "***" followed by the rest of the pattern is recognised.
bool ZmodemStart::feed(uint8_t c) {
    constexpr int kLength = sizeof kZmodemStart - 1;
    if (c == static_cast<uint8_t>(kZmodemStart[matched_])) {
        if (++matched_ < kLength) return false;
        // Starting from zero again lets the same object detect another transfer later.
        matched_ = 0;
        return true;
    }
    // Only a '*' can begin the pattern again inside a failed match.
    matched_ = c == '*' ? (matched_ == 2 ? 2 : 1) : 0;
    return false;
}

void zauto_receive(Machine& m) {
    if (!m.driver) return;
    comm::flush_pending(m);
    std::vector<uint8_t> first;
    Driver& d = *m.driver;
    while (d.readiness().buffered > 0) {
        std::span<const uint8_t> run = d.peek();
        if (run.empty()) break;
        first.insert(first.end(), run.begin(), run.end());
        d.consume(run.size());
    }
    // Taken past the recording: they belong to the transfer.
    if (comm::comm_state(m).recorder) comm::comm_state(m).recorder->forget_seen();
    run_transfer(m, "rz", "", first);
    con_printf(m, "\n");
}

}  // namespace wexla::xsystem

namespace wexla::vm {

int op_portrun(Machine& m, Addr&) {
    Addr line = static_cast<Addr>(data_pop(m));
    // After a failed pop nothing is run and no result is pushed.
    if (vm_error(m)) return 0;
    std::string text = m.ds.c_string(line);
    // The whole text is one argument after -c, so the shell does all the splitting and quoting.
    int result = xsystem::run_on_port(m, xsystem::kShell, {"sh", "-c", text}, {}, "portrun");
    data_push(m, static_cast<Cell>(result));
    return 0;
}

int op_transfer(Machine& m, Addr&) {
    // The program name is on top of the stack and the file names lie beneath it, so a script
    // pushes the names first. One error check covers both pops, before either address is used.
    Addr program = static_cast<Addr>(data_pop(m));
    Addr names = static_cast<Addr>(data_pop(m));
    if (vm_error(m)) return 0;
    int result = xsystem::run_transfer(m, m.ds.c_string(program), m.ds.c_string(names));
    data_push(m, static_cast<Cell>(result));
    return 0;
}

}  // namespace wexla::vm
