// The keyboard: raw keys, a poll that never waits, and the terminal's own line mode.
#pragma once

#include <cstddef>

namespace wexla {

/// The interrupt record holds 1 for the interrupt keys (Ctrl+C, the quit key) and this plus
/// the signal number when the program is asked to end from outside (SIGTERM, SIGHUP, SIGUSR1,
/// SIGPIPE, ...).
constexpr int kTerminateRecord = 0x100;

class Console {
  public:
    virtual ~Console() = default;
    /// Waits for one key and returns it, 0 to 255; -1 once the keyboard has ended (standard
    /// input that is not a terminal reached its end) and no key will come any more.
    virtual int read_key() = 0;
    /// A waiting key, 0 to 255, or -1 when none is waiting. Never waits.
    virtual int poll_key() = 0;
    /// Reads one line with the terminal's own echo and editing (its line mode), at most max
    /// bytes, without the line end. Returns the number of bytes stored in buf.
    virtual size_t read_line_cooked(char* buf, size_t max) = 0;
    /// True when no key will ever come again (end of a non-terminal standard input).
    virtual bool ended() const = 0;
    /// True when the keys come from a terminal. Its line mode then echoes the line that
    /// read_line_cooked reads, Enter as a line end.
    virtual bool is_terminal() const { return false; }
    /// False when no key can be waiting until the waiter has been called again (a console
    /// whose keys the waiter reads ahead knows it without a system call); true when a key
    /// may be waiting, and poll_key tells.
    virtual bool key_waiting() const { return true; }
    /// Descriptor to wait on for keys, or -1 when there is none.
    virtual int fd() const { return -1; }
    /// Gives the terminal back its normal mode while a child program runs (and lets the
    /// child have the interrupt keys); resume() brings the program's own mode back.
    virtual void suspend() {}
    virtual void resume() {}
};

}  // namespace wexla
