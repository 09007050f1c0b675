// Signals of the console: the terminal put back on every way out, and the interrupt record.
#include "platform/posix/signals.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

#include "platform/console.h"

namespace wexla::posix {
namespace {

// Everything a handler touches is a plain static: a handler has no other way to reach it.
volatile sig_atomic_t g_armed = 0;
int g_restore_fd = -1;
struct termios g_saved {};

bool g_guard_installed = false;
volatile sig_atomic_t* g_interrupt_flag = nullptr;
volatile sig_atomic_t* g_attention = nullptr;  // set whenever the flag is
int g_wake_read = -1;
int g_wake_write = -1;

volatile sig_atomic_t g_window_changed = 0;
volatile sig_atomic_t g_terminating = 0;  // the signal that asked the program to end
volatile sig_atomic_t g_child_group = 0;

int g_ignore_depth = 0;
struct sigaction g_before_ignore[2];
constexpr int kInterruptSignals[2] = {SIGINT, SIGQUIT};

// While a transfer program runs with this program in the terminal's foreground: the keys
// seen (kTransferInterrupt, kTransferQuit), and the handlers they replaced.
volatile sig_atomic_t g_transfer_keys = 0;
bool g_transfer_watch = false;
struct sigaction g_before_transfer[2];

// What a death at once does, in order, after the running child is ended and the terminal
// put back. Each action is async-signal-safe.
constexpr int kMaxEndActions = 8;
void (*g_end_actions[kMaxEndActions])() = {};
volatile sig_atomic_t g_end_action_count = 0;

void restore_at_exit() { restore_terminal_now(); }

void wake() {
    if (g_wake_write >= 0) {
        char b = 1;
        ssize_t r = write(g_wake_write, &b, 1);  // a full pipe already wakes the poll
        (void)r;
    }
}

// The signals that come of the program's own fault: they end it at once, never recorded.
bool ends_at_once(int sig) {
    switch (sig) {
        case SIGSEGV:
        case SIGBUS:
        case SIGFPE:
        case SIGILL:
        case SIGTRAP:
        case SIGSYS:
        case SIGABRT:
            return true;
        default:
            return false;
    }
}

// The end of the running child's process group, from a handler: SIGTERM (SIGCONT for a
// stopped one), and SIGKILL for whatever is still there after the grace. Async-signal-safe.
void end_child_group_now() {
    pid_t group = static_cast<pid_t>(g_child_group);
    if (group <= 0) return;
    kill(-group, SIGTERM);
    kill(-group, SIGCONT);
    for (int waited = 0; waited < kChildGraceMs; waited += 20) {
        waitpid(group, nullptr, WNOHANG);  // a child that ended leaves no zombie in the group
        if (kill(-group, 0) < 0 && errno == ESRCH) return;
        struct timespec step = {0, 20 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
    kill(-group, SIGKILL);
}

// Ends the process of the signal at once: the child, the terminal, the others' actions, then
// the signal's default action (the signal stays blocked until the handler returns, then it
// is delivered again).
[[noreturn]] void die_now(int sig) {
    end_child_group_now();
    restore_terminal_now();
    for (int i = 0; i < g_end_action_count; ++i) g_end_actions[i]();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);  // not reached: the signal's default action ends the process
}

void die_handler(int sig) {
    // Asked to end from outside while the program runs its port: the first such signal is
    // recorded, so that the program writes out what its screen and log still hold and says
    // what the send queue loses before it ends of the same signal. A program run for system
    // or a transfer is asked to end with it (SIGTERM and SIGHUP pass on as they are, the
    // others as SIGTERM). A second signal ends it at once.
    volatile sig_atomic_t* flag = g_interrupt_flag;
    if (flag && !ends_at_once(sig)) {
        int saved_errno = errno;
        if (!g_terminating) {
            g_terminating = sig;
            pid_t child = static_cast<pid_t>(g_child_group);
            if (child > 0) {
                int pass = sig == SIGTERM || sig == SIGHUP ? sig : SIGTERM;
                kill(-child, pass);
                kill(-child, SIGCONT);
            }
            // The writes of the last work may meet the closed pipe again: they fail, and the
            // end goes on (the program ends itself with the status of the signal).
            if (sig == SIGPIPE) {
                struct sigaction ign {};
                ign.sa_handler = SIG_IGN;
                sigemptyset(&ign.sa_mask);
                sigaction(SIGPIPE, &ign, nullptr);
            }
            *flag = kTerminateRecord + sig;
            if (g_attention) *g_attention = 1;
            wake();
            errno = saved_errno;
            return;
        }
    }
    die_now(sig);
}

void interrupt_handler(int) {
    int saved_errno = errno;
    volatile sig_atomic_t* flag = g_interrupt_flag;
    if (flag && *flag) {
        // The first interrupt was never looked at: the program is stuck somewhere it does not
        // test the flag. End it all the same, with the interrupt's exit code.
        restore_terminal_now();
        _exit(3);
    }
    if (flag) {
        *flag = 1;
        if (g_attention) *g_attention = 1;
    }
    wake();
    errno = saved_errno;
}

void transfer_key_handler(int sig, siginfo_t* info, void*) {
    int saved_errno = errno;
    // The terminal's interrupt key stops the transfer; SIGINT sent by a process stops
    // everything, as it does outside a transfer.
    bool typed = info && info->si_code == SI_KERNEL;
    g_transfer_keys =
        g_transfer_keys | (sig == SIGQUIT || !typed ? kTransferQuit : kTransferInterrupt);
    wake();
    errno = saved_errno;
}

void window_handler(int) {
    int saved_errno = errno;
    g_window_changed = 1;
    if (g_wake_write >= 0) {
        char b = 2;
        ssize_t r = write(g_wake_write, &b, 1);
        (void)r;
    }
    errno = saved_errno;
}

void set_handler(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = flags;  // no SA_RESTART for the interrupt: a blocked read must end
    sigaction(sig, &sa, nullptr);
}

bool has_default_action(int sig) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    return !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
}

}  // namespace

void install_terminal_guard() {
    if (g_guard_installed) return;
    g_guard_installed = true;
    std::atexit(restore_at_exit);
    // Every signal whose default action ends the process, but the interrupt keys (below).
    for (int sig = 1; sig <= SIGRTMAX; ++sig) {
        switch (sig) {
            case SIGKILL:
            case SIGSTOP:
            case SIGCHLD:
            case SIGCONT:
            case SIGURG:
            case SIGWINCH:
            case SIGTSTP:
            case SIGTTIN:
            case SIGTTOU:
            case SIGINT:
            case SIGQUIT:
                continue;
            default:
                if (has_default_action(sig)) set_handler(sig, die_handler, 0);
        }
    }
    if (!g_interrupt_flag)
        for (int sig : kInterruptSignals)
            if (has_default_action(sig)) set_handler(sig, die_handler, 0);
}

void arm_terminal_restore(int fd, const ::termios& saved) {
    g_armed = 0;  // a handler running now must not see half-copied settings
    g_saved = saved;
    g_restore_fd = fd;
    g_armed = 1;
}

void disarm_terminal_restore() { g_armed = 0; }

void restore_terminal_now() {
    if (!g_armed) return;
    int saved_errno = errno;
    // From the background (a child has the terminal) the call would stop this process.
    sigset_t ttou, old;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &old);
    while (tcsetattr(g_restore_fd, TCSANOW, &g_saved) < 0 && errno == EINTR) {
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    errno = saved_errno;
}

namespace {

int make_wake_pipe() {
    if (g_wake_read >= 0) return 0;
    int p[2];
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) < 0) return -1;
    g_wake_read = p[0];
    g_wake_write = p[1];
    return 0;
}

}  // namespace

int install_console_interrupt(volatile sig_atomic_t* flag, volatile sig_atomic_t* attention) {
    if (make_wake_pipe() < 0) return -1;
    g_attention = attention;
    g_interrupt_flag = flag;
    // SIGTERM and SIGHUP are recorded from now on whether or not the terminal was changed:
    // a run from a pipe has a log and a screen buffer to write out before it ends, too.
    install_terminal_guard();
    for (int sig : kInterruptSignals) {
        if (g_ignore_depth > 0) {
            // Suspended for a child: take the handler up when the child is done.
            int i = sig == SIGINT ? 0 : 1;
            g_before_ignore[i] = {};
            g_before_ignore[i].sa_handler = interrupt_handler;
            sigemptyset(&g_before_ignore[i].sa_mask);
        } else {
            set_handler(sig, interrupt_handler, 0);
        }
    }
    return 0;
}

void install_window_change() {
    // Restarted: a key read or a write that the signal interrupts simply goes on; the
    // waiting loops still wake through the self-pipe.
    set_handler(SIGWINCH, window_handler, SA_RESTART);
}

bool take_window_change() {
    if (!g_window_changed) return false;
    g_window_changed = 0;
    return true;
}

int interrupt_wake_fd() { return g_wake_read; }

void drain_interrupt_wake() {
    if (g_wake_read < 0) return;
    char buf[64];
    while (read(g_wake_read, buf, sizeof buf) > 0) {
    }
}

void ignore_interrupt_signals() {
    if (g_ignore_depth++ > 0) return;
    for (int i = 0; i < 2; ++i) {
        struct sigaction ign {};
        ign.sa_handler = SIG_IGN;
        sigemptyset(&ign.sa_mask);
        sigaction(kInterruptSignals[i], &ign, &g_before_ignore[i]);
    }
}

void restore_interrupt_signals() {
    if (g_ignore_depth == 0 || --g_ignore_depth > 0) return;
    for (int i = 0; i < 2; ++i) sigaction(kInterruptSignals[i], &g_before_ignore[i], nullptr);
}

void set_running_child(pid_t group) { g_child_group = group > 0 ? group : 0; }

int ending_signal() { return g_terminating; }

void add_end_action(void (*action)()) {
    for (int i = 0; i < g_end_action_count; ++i)
        if (g_end_actions[i] == action) return;
    if (g_end_action_count >= kMaxEndActions) return;
    g_end_actions[g_end_action_count] = action;
    g_end_action_count = g_end_action_count + 1;
}

int begin_transfer_keys() {
    if (make_wake_pipe() < 0) return -1;
    drain_interrupt_wake();
    g_transfer_keys = 0;
    if (g_transfer_watch) return 0;
    g_transfer_watch = true;
    for (int i = 0; i < 2; ++i) {
        struct sigaction sa {};
        sa.sa_sigaction = transfer_key_handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO;  // no SA_RESTART: a blocked poll must end
        sigaction(kInterruptSignals[i], &sa, &g_before_transfer[i]);
    }
    return 0;
}

int take_transfer_keys() {
    int keys = g_transfer_keys;
    g_transfer_keys = 0;
    return keys;
}

void end_transfer_keys(bool quit_seen) {
    if (!g_transfer_watch) return;
    g_transfer_watch = false;
    for (int i = 0; i < 2; ++i) sigaction(kInterruptSignals[i], &g_before_transfer[i], nullptr);
    g_transfer_keys = 0;
    // The quit key stops everything: the program sees it as it would have outside the transfer.
    volatile sig_atomic_t* flag = g_interrupt_flag;
    if (quit_seen && flag && !*flag) {
        *flag = 1;
        if (g_attention) *g_attention = 1;
        wake();
    }
}

void reset_signals_in_child() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace wexla::posix
