// Signals of the console: the terminal put back on every way out, and the interrupt record.
//
// Two layers:
// - The terminal guard (install_terminal_guard, armed by the console whenever it changes the
//   terminal): normal exit (atexit), every signal whose default action ends the process
//   (SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, SIGALRM, SIGABRT, SIGSEGV, ...), and SIGINT and SIGQUIT
//   as long as no interrupt record is installed, put the saved settings back and then end
//   the process the way the signal or exit would have (a signal's exit status stays 128 + n).
//   Once the interrupt record is installed, each of these signals but those of the program's
//   own faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT) is recorded first
//   and ends the program where it looks at the record.
// - The interrupt record (install_console_interrupt, from the driver open on): SIGINT and
//   SIGQUIT only set the caller's flag and wake the waiting loops through a self-pipe; they
//   are installed without SA_RESTART, so a blocked poll or read returns with EINTR. The
//   program reacts to the flag where it tests it (Machine::check_interrupt). A second such
//   signal while the first is still unhandled restores the terminal and ends the process with
//   exit code 3, so a program stuck where it never looks at the flag can still be stopped.
#pragma once

#include <sys/types.h>

#include <csignal>

struct termios;

namespace wexla::posix {

/// Installs the terminal guard once per process (later calls do nothing): the atexit hook and
/// the restore-and-die handlers for every signal that ends the process by default, SIGINT
/// and SIGQUIT among them while no interrupt record is installed; a signal that is ignored or
/// has a handler of someone else's keeps it.
void install_terminal_guard();

/// From now on the guard puts these settings back on fd. The settings are copied.
void arm_terminal_restore(int fd, const ::termios& saved);
/// The terminal is in its normal mode again: nothing to put back.
void disarm_terminal_restore();
/// Puts the armed settings back now (async-signal-safe). Does nothing when disarmed.
void restore_terminal_now();

/// SIGINT and SIGQUIT set *flag to 1 (and wake interrupt_wake_fd) instead of ending the
/// process. Whenever the flag is set, so is *attention (when given): the one flag an engine
/// looks at after every instruction. Returns 0, or -1 when the self-pipe or the handlers could
/// not be made.
int install_console_interrupt(volatile sig_atomic_t* flag,
                              volatile sig_atomic_t* attention = nullptr);
/// Read end of the self-pipe that becomes readable when an interrupt is recorded, or -1 before
/// install_console_interrupt. Poll it beside the other descriptors.
int interrupt_wake_fd();
/// Empties the self-pipe after poll reported it readable.
void drain_interrupt_wake();

/// SIGWINCH, the console's window changed size, is recorded (and wakes interrupt_wake_fd
/// once install_console_interrupt made it); system calls it interrupts go on.
void install_window_change();
/// True once after each recorded window change.
bool take_window_change();

/// While a child program runs: SIGINT and SIGQUIT are ignored by this process (the child gets
/// them from the terminal). Nested calls are counted.
void ignore_interrupt_signals();
/// Gives SIGINT and SIGQUIT back the handlers they had before ignore_interrupt_signals.
void restore_interrupt_signals();

/// The process group of the program system or a transfer runs now (0: none). Every signal
/// that ends this program ends that group first: a recorded end passes SIGTERM and SIGHUP on
/// to it as they are and the others as SIGTERM (the one waiting for the child kills it when it
/// outlives the grace); a death at once sends SIGTERM and, 2 s later, SIGKILL.
void set_running_child(pid_t group);
/// How long a child's group has to end after SIGTERM before it is killed.
constexpr int kChildGraceMs = 2000;

/// The signal that asked this program to end and was recorded, or 0.
int ending_signal();

/// One more thing a death at once does (after the child's end and the terminal), in the order
/// added; action must be async-signal-safe. Up to eight; adding one twice keeps one.
void add_end_action(void (*action)());

/// While a transfer program runs in its own process group and this program keeps the
/// terminal's foreground: SIGINT and SIGQUIT (the keys, in the terminal's normal mode) are
/// recorded for take_transfer_keys and wake interrupt_wake_fd; a SIGINT that another process
/// sent counts as the quit key. Returns -1 when the self-pipe cannot be made.
constexpr int kTransferInterrupt = 1;
constexpr int kTransferQuit = 2;
int begin_transfer_keys();
/// The keys recorded since the last call (kTransferInterrupt, kTransferQuit bits).
int take_transfer_keys();
/// Gives SIGINT and SIGQUIT their handlers back; with quit_seen the interrupt record is set,
/// as the quit key would have set it outside the transfer.
void end_transfer_keys(bool quit_seen);

/// In a child between fork and exec: SIGINT, SIGQUIT, SIGTERM, SIGHUP back to their default
/// action and an empty signal mask, so an ignored SIGINT is not inherited by the program run.
void reset_signals_in_child();

}  // namespace wexla::posix
