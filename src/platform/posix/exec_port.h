// The port on a command: it runs under /bin/sh -c on a new pty whose master is the line.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/posix/fd_port.h"

namespace wexla::posix {

/// A command on a pty of its own, as if it sat at the far end of a serial line. Its pty
/// starts in raw mode (8-bit clean both ways, no echo, no signal keys); a program that wants
/// a cooked terminal sets one itself. The port variables are kept as set. When the command
/// ends, the end is reported once and the queued bytes are dropped.
class ExecPort : public FdPort {
  public:
    /// Starts command on a pty of rows and cols; name is the whole port value. Returns
    /// nullptr with *error set to "<name>: <reason>" when the pty or the process cannot be
    /// made.
    static std::unique_ptr<ExecPort> open(const std::string& name, const std::string& command,
                                          std::string* error, platform::PortReporter report,
                                          int rows = 24, int cols = 80);
    /// Hangs the command up: closes the master, sends SIGHUP to its process group, waits a
    /// little and then kills it; the process is always reaped.
    ~ExecPort() override;

    /// SIGINT to the foreground process group of the pty.
    void send_break() override;

    /// Never lent: a program given the pty master as its terminal would set and restore the
    /// command's terminal modes through it (the master's modes are the slave's), behind the
    /// command's back. The relay keeps the command's terminal its own.
    int lend_line(int) override { return -1; }

    void on_ready(unsigned events) override;
    /// Thorough, the queue counts also the bytes written to the pty that the command has not
    /// read yet (it is hung up at the close, and would lose them), and the command's exit
    /// status is waited for a moment after the far end went, as a command that closed its
    /// terminal is about to end. The status is that of the reaped command, coded as system
    /// codes a child's; -1 while it runs.
    PortStatus status(bool thorough = false) override;

    /// The command's process id; -1 once it has been reaped.
    pid_t child_pid() const { return pid_; }

  private:
    ExecPort(const std::string& name, platform::PortReporter report)
        : FdPort(name, std::move(report)) {}
    std::string end_reason(int err) const override;
    void after_far_end_gone() override;
    /// Gives the pty the new size; the kernel tells the command's foreground group (SIGWINCH).
    void set_window(int rows, int cols) override;
    /// Asks to be woken while an ended command waits to be reaped.
    int work_timer_ms() const override;
    /// Collects the ended command without waiting; true once it is reaped.
    bool try_reap();
    /// The bytes written to the pty that the command has not read yet.
    size_t unread_by_command() const;

    pid_t pid_ = -1;
    int status_ = -1;         ///< the result word of the reaped command, -1 before
    std::string slave_path_;  ///< the pty's terminal side, which the command reads
};

}  // namespace wexla::posix
