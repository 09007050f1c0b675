// Programs run side by side, each in a process group of its own, for a conductor that starts
// many and collects their ends: start one, signal its group, collect the ones that ended, and
// wait for the next event (a child's end, a signal asking to stop, a deadline).
#pragma once

#include <string>
#include <vector>

namespace wexla::platform {

/// A child's process id (and the id of its process group).
using Pid = int;

/// What one child is given: the program (a path), its arguments (argv[0] first), the
/// "NAME=value" entries added to (or replacing those of) this program's environment, the
/// directory it runs in, and the file that takes its standard output and error (created or
/// emptied; never followed when it is a symbolic link). Standard input is /dev/null.
struct ChildSpec {
    std::string program;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::string dir;
    std::string output;
};

/// Starts the child in a new process group whose id is its pid. Returns the pid, or -1 with
/// *error one line naming what failed (the output file, the fork).
Pid start_child(const ChildSpec& spec, std::string* error);

/// Sends sig to the whole process group of a child start_child made.
void signal_child_group(Pid pid, int sig);

/// One child that ended: its pid and its waitpid status.
struct ChildEnd {
    Pid pid;
    int status;
};

/// Collects every child that has ended, without waiting.
std::vector<ChildEnd> collect_ended_children();

/// A status in words: "exit N" or "killed by signal N (NAME)".
std::string describe_status(int status);
/// The exit code of a status: the code, or 128 + the signal.
int exit_code_of(int status);

/// Installs the handlers that wake wait_for_event: SIGCHLD, and SIGINT, SIGTERM and SIGHUP,
/// which are recorded (stop_signal) instead of ending the program. Returns 0 or -1.
int install_child_watch();
/// The signal that asked this program to stop (SIGINT, SIGTERM, SIGHUP), or 0.
int stop_signal();
/// How many such signals came.
int stop_count();

/// Sleeps until a child's end or a recorded signal, or at most timeout_ms (-1: no bound).
void wait_for_event(int timeout_ms);

/// Milliseconds of a monotonic clock.
long monotonic_ms();

/// The directory of this program's own executable, or "".
std::string own_directory();
/// The full path of an executable program: name itself when it has a '/', else its first
/// match in PATH; "" when none is executable.
std::string find_program(const std::string& name);

/// The absolute path of an existing file, or "" (also for "").
std::string absolute_path(const std::string& path);

/// Makes a directory (its parents too) unless it is one already; a symbolic link in place of
/// the last part is refused. Returns 0, or -1 with *error naming it and the reason.
int make_directory(const std::string& path, std::string* error);

/// Width and height of the terminal on fd; 0 for either when unknown.
void terminal_size(int fd, int* cols, int* rows);
/// True when fd is a terminal.
bool is_terminal(int fd);

/// The last bytes (at most max) of a file, "" when it cannot be read.
std::string file_tail(const std::string& path, size_t max);

/// This machine's host name, or "".
std::string host_name();

/// Writes all of text to fd (retrying short writes); false on an error.
bool write_all(int fd, const std::string& text);

}  // namespace wexla::platform
