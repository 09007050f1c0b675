// The process runner on a POSIX system: fork and execv, with the stage files as the child's
// standard input and output.
#pragma once

#include "platform/process.h"

namespace wexla::posix {

/// The result word of a child from its waitpid status: the exit code, kEndedByInterrupt, or
/// kEndedBySignal + the signal; -1 for anything else.
int result_word(int status);

/// Waits for a child whose process group was asked to end (SIGTERM) at most grace_ms, then
/// kills the group; reaps the child. Returns its waitpid status, or -1.
int reap_ending_child(pid_t pid, int grace_ms);

/// Runs programs directly (no shell in between). While a child runs, the program ignores
/// SIGINT and SIGQUIT so that the interrupt keys reach the child alone; the child starts with
/// the default actions for them, an empty signal mask, and no descriptor of the program's but
/// its standard streams.
class PosixProcessRunner : public ProcessRunner {
  public:
    std::optional<std::string> env(const std::string& name) override;
    bool exists(const std::string& path) override;
    bool is_executable(const std::string& path) override;
    bool is_file(const std::string& path) override;
    std::string make_private_dir(const std::string& tmpl) override;
    void remove_file(const std::string& path) override;
    void remove_dir(const std::string& path) override;
    int open_read(const std::string& path) override;
    int open_create(const std::string& path) override;
    int open_append(const std::string& path) override;
    void close(int handle) override;
    int run(const std::string& path, const std::vector<std::string>& argv, int in,
            int out) override;
    int run_on_line(const std::string& path, const std::vector<std::string>& argv, Driver& driver,
                    LineRun& run) override;
};

}  // namespace wexla::posix
