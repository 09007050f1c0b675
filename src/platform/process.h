// Running child programs for system: the environment, the file tests, the stage files and
// the run itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wexla {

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
};

}  // namespace wexla
