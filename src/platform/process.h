// Running child programs for system: the environment, the file tests, the stage files and
// the run itself.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/driver.h"

namespace wexla {

/// A run of a program on the line (ProcessRunner::run_on_line): what goes to it first, a
/// trial it may be on, and how it ended beside its result word.
struct LineRun {
    /// Bytes taken from the line before, which go to the program ahead of the rest.
    std::vector<uint8_t> first;
    /// A run on trial: with begun set, every byte the program is given is also kept, and
    /// begun sees each piece in order until it says the program's session has begun. When
    /// that has not happened within trial_ms, the program is ended and given nothing more.
    std::function<bool(const uint8_t* data, size_t n)> begun;
    int trial_ms = 0;

    /// A program whose session on the line can end before it does: ends sees every byte the
    /// program is to be given, once and in order, and says when the session's last byte is
    /// among them (with *taken the number up to and including it). The program is given
    /// nothing after that byte: what is left of first goes to after, the line's later bytes
    /// stay with the driver.
    std::function<bool(const uint8_t* data, size_t n, size_t* taken)> ends;
    std::vector<uint8_t> after;

    /// The trial failed: held has every byte the program was given, then the rest of first,
    /// in order (the line's later bytes stay with the driver).
    bool trial_failed = false;
    std::vector<uint8_t> held;
    /// The far end went while the program ran; the program was ended if it went on.
    bool far_end_gone = false;
};

/// Result word of a child ended by SIGINT, and the base for the other signals (plus the
/// signal number). A normal end gives the exit code, 0 to 255.
constexpr int kEndedByInterrupt = 256 + 2;
constexpr int kEndedBySignal = 512;

/// Everything system needs from the operating system. Handles are small numbers of the
/// runner's own; -1 is none. Nothing here touches the program's own standard input and
/// output: a child gets its redirections when it starts.
class ProcessRunner {
  public:
    virtual ~ProcessRunner() = default;

    /// The value of an environment variable, or nothing when it is not set.
    virtual std::optional<std::string> env(const std::string& name) = 0;
    /// True when something (of any kind) exists at path.
    virtual bool exists(const std::string& path) = 0;
    /// True when path is a regular file that this user may execute.
    virtual bool is_executable(const std::string& path) = 0;
    /// True when path is a regular file, whatever its mode (a batch file, which the
    /// interpreter reads).
    virtual bool is_file(const std::string& path) = 0;

    /// Makes a new directory only this user can enter, from a path ending in "XXXXXX".
    /// Returns its path, or "" when none can be made.
    virtual std::string make_private_dir(const std::string& tmpl) = 0;
    /// Deletes a file; a missing file is no error.
    virtual void remove_file(const std::string& path) = 0;
    /// Deletes an empty directory; a missing one is no error.
    virtual void remove_dir(const std::string& path) = 0;

    /// Opens a file for reading. Returns a handle, or -1.
    virtual int open_read(const std::string& path) = 0;
    /// Creates a file, or empties it if it exists, for writing. Returns a handle, or -1.
    virtual int open_create(const std::string& path) = 0;
    /// Opens a file for writing at its end, creating it if missing. Returns a handle, or -1.
    virtual int open_append(const std::string& path) = 0;
    /// Closes a handle from one of the opens.
    virtual void close(int handle) = 0;

    /// Runs the program at path with argv (argv[0] is the name it sees itself under) and the
    /// program's own environment, its standard input from handle in and its standard output to
    /// handle out (-1: the program's own), and waits for it to end. Returns the result word
    /// (exit code; kEndedByInterrupt; kEndedBySignal + signal number), or -1 when the program
    /// could not be started.
    virtual int run(const std::string& path, const std::vector<std::string>& argv, int in,
                    int out) = 0;

    /// Runs the program as run does, with its standard input and output joined to the line of
    /// driver and its standard error the program's own. The driver's descriptor is handed over
    /// when it lends one and run.first is empty and no trial is asked for; otherwise a relay
    /// moves the bytes both ways through the driver's byte stream, the bytes of run.first going
    /// to the child ahead of the rest. Bytes the child left unread stay with the driver.
    /// Meanwhile the interrupt key stops the program (it is ended if it ignores the key), the
    /// quit key ends it and then the whole program as it would have elsewhere, and a program
    /// whose far end has gone is ended. Returns as run.
    virtual int run_on_line(const std::string& path, const std::vector<std::string>& argv,
                            Driver& driver, LineRun& run) {
        (void)path, (void)argv, (void)driver, (void)run;
        return -1;
    }
};

}  // namespace wexla
