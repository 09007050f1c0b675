// The keyboard on Linux: standard input in raw mode when it is a terminal, else its bytes.
//
// Raw mode: no echo, no line buffering, no XON/XOFF, Enter arrives as 13 (ICRNL off), output
// processing left on ("\n" still starts a new line), and of the signal keys only the quit key
// (Ctrl+\) kept: ISIG stays on with VINTR and VSUSP disabled, so Ctrl+C is the byte 3 and
// Ctrl+Z a byte too. The reading functions enter raw mode on their first use; restore() and
// the destructor give the terminal its saved settings back, and the terminal guard of
// signals.h does so on every way out of the process.
//
// Interrupts: read_key and read_line_cooked block. When a signal (or the interrupt self-pipe
// of signals.h) interrupts the wait, they call the interrupt hook and then wait again. The hook
// is where the program looks at its interrupt record (Machine::check_interrupt, which ends the
// process after Ctrl+Break); a hook that returns lets the read go on. So read_key keeps its
// contract: a key 0 to 255, or -1 only at the end of the keyboard.
#pragma once

#include <termios.h>

#include <cstddef>
#include <functional>

#include "platform/console.h"
#include "platform/waiter.h"

namespace wexla::posix {

/// The window size of the terminal on fd in *rows and *cols; 24 and 80 when fd is not a
/// terminal or its terminal tells no size.
void terminal_window_size(int fd, int* rows, int* cols);

class PosixConsole : public Console {
  public:
    /// A console on fd (standard input by default); nothing is changed until the first read.
    explicit PosixConsole(int fd = 0);
    ~PosixConsole() override;
    PosixConsole(const PosixConsole&) = delete;
    PosixConsole& operator=(const PosixConsole&) = delete;

    /// True when the descriptor is a terminal (raw mode and line mode apply).
    bool is_terminal() const override { return tty_; }
    /// Puts the terminal in raw mode. Returns 0 (also when already raw, or not a terminal),
    /// -1 when the terminal refused the settings.
    int enter_raw();
    /// Gives the terminal the settings it had before enter_raw.
    void restore();
    /// True while the terminal is in raw mode.
    bool raw() const { return raw_; }

    /// Called when a blocking read is interrupted by a signal, before it waits again.
    void set_interrupt_hook(std::function<void()> hook) { hook_ = std::move(hook); }
    /// When set, read_key waits for its key through this waiter (a PollWaiter on this
    /// console), so the port keeps being served while a person types a line; the interrupt
    /// hook runs each time the waiter returns without a key. nullptr: read_key polls alone.
    void set_waiter(Waiter* waiter) { waiter_ = waiter; }

    int read_key() override;
    int poll_key() override;
    /// The terminal's line mode for one line: the settings it had at start, cooked (line
    /// buffering, echo and the signal keys on), with its own editing keys and echo of control
    /// keys; Enter ends the line and is echoed as a line end; Ctrl+C raises SIGINT. Keys already
    /// read ahead in raw mode start the line (echoed here). At most max bytes are kept; the rest of
    /// a longer line is dropped. A line ended by Ctrl+D or the end of the input is accepted as it
    /// is. Not a terminal: the bytes up to a line end.
    size_t read_line_cooked(char* buf, size_t max) override;
    bool ended() const override { return eof_ && head_ == tail_; }
    int fd() const override { return fd_; }
    /// Normal mode and SIGINT/SIGQUIT ignored while a child program runs.
    void suspend() override;
    /// Raw mode again (when it was on) and the interrupt handlers back.
    void resume() override;

    // For the waiter: whether the descriptor is worth polling (its end not reached and room in
    // the read-ahead buffer), whether a key already waits in that buffer, and the read of
    // whatever is waiting now (never blocks).
    bool wants_poll() const { return !eof_ && tail_ < sizeof buf_; }
    /// Keys already read ahead wait; before raw mode, a poll must tell.
    bool key_waiting() const override { return head_ != tail_ || (tty_ && !raw_); }
    void absorb();

  private:
    // Reads what the descriptor has into the buffer; wait_ms -1 blocks until something
    // arrives. Returns false when nothing came.
    bool fill(int wait_ms);
    void interrupted();
    int set_mode(const termios& t);

    // The line being read by read_line_cooked: bytes past max are dropped.
    struct LineSink {
        char* buf;
        size_t max;
        size_t n = 0;
        void keep(unsigned char c) {
            if (n < max) buf[n++] = static_cast<char>(c);
        }
    };
    // Takes the keys read ahead (and those waiting now) into the line; true when a line end
    // came among them.
    bool take_read_ahead(LineSink& line);
    // Reads the rest of the line in the terminal's own line mode, its echo and editing.
    void read_in_line_mode(LineSink& line);

    int fd_;
    bool tty_ = false;
    bool raw_ = false;
    bool suspended_ = false;
    bool raw_before_suspend_ = false;
    bool eof_ = false;
    termios saved_{};
    termios raw_mode_{};
    std::function<void()> hook_;
    Waiter* waiter_ = nullptr;
    unsigned char buf_[512];
    size_t head_ = 0, tail_ = 0;
};

}  // namespace wexla::posix
