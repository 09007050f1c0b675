// What the fuzz targets share: a machine on fake platform objects, a sandbox for the inputs
// that run scripts, and a CPU budget that ends a run that would go on for ever.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dict/interpreter.h"
#include "dict/text_file.h"
#include "platform/fake/fake_process.h"
#include "testing/test_machine.h"
#include "vm/stack.h"

namespace wexla::fuzz {

/// Set by the budget's timer; the machines of the targets take it for their interrupt
/// record, so the engine (and every waiting loop) sees it.
inline volatile sig_atomic_t g_out_of_budget = 0;
/// The attention of the machine of the input running, which the timer sets beside the record.
inline volatile sig_atomic_t* volatile g_budget_attention = nullptr;
/// Set by the budget's timer alone (a target may set the record for a run of its own).
inline volatile sig_atomic_t g_budget_spent = 0;

inline bool write_map(const char* path, const std::string& text) {
    int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

/// Confines the process to the current directory: a script under test may name any path
/// (fopen, log, dump, include), and the fuzzer may run as root. In a mount namespace of its
/// own the directory becomes the root, with a read-only view of /proc, which the leak
/// checker reads. Without the right to do that, a user namespace gives it. Ends the process
/// when no sandbox can be had.
inline void enter_sandbox() {
    bool ok = unshare(CLONE_NEWNS) == 0;
    if (!ok) {
        uid_t uid = getuid();
        gid_t gid = getgid();
        ok = unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
             write_map("/proc/self/setgroups", "deny") &&
             write_map("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
             write_map("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (ok) {
        mkdir("proc", 0555);  // it may be there from an earlier run
        ok = mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             mount("/proc", "proc", nullptr, MS_BIND, nullptr) == 0 &&
             mount(nullptr, "proc", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0 &&
             chroot(".") == 0 && chdir("/") == 0;
    }
    if (!ok) {
        std::perror("fuzz: cannot confine the scripts to the current directory");
        std::abort();
    }
}

/// Arms a timer of ms of CPU time for one input; past it the interrupt record is set, so
/// runs end (see FuzzMachine). Disarmed when it goes out of scope.
class Budget {
  public:
    explicit Budget(int ms) {
        static bool installed = false;
        if (!installed) {
            struct sigaction sa = {};
            sa.sa_handler = [](int) {
                g_out_of_budget = 1;
                g_budget_spent = 1;
                if (volatile sig_atomic_t* a = g_budget_attention) *a = 1;
            };
            sigaction(SIGVTALRM, &sa, nullptr);
            installed = true;
        }
        g_out_of_budget = g_budget_spent = 0;
        set(ms);
    }
    ~Budget() {
        set(0);
        g_out_of_budget = g_budget_spent = 0;
    }
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;

  private:
    static void set(int ms) {
        itimerval t = {};
        t.it_value.tv_sec = ms / 1000;
        t.it_value.tv_usec = (ms % 1000) * 1000;
        setitimer(ITIMER_VIRTUAL, &t, nullptr);
    }
};

/// Runs each input's work on a worker thread and waits for it to finish or to be abandoned.
/// A script can wait for ever in a way only Ctrl+C ends (a wait with no case, no time-out
/// and no kbhit), and the program's answer to Ctrl+C is to exit; the fuzzer cannot exit, so
/// such a run's worker stays blocked for good and a new worker takes the next input.
/// Everything the abandoned run owns stays reachable from its stack, so the leak checker
/// does not take it for a leak.
class InputThread {
  public:
    static void run(const std::function<void()>& work) {
        static Worker* worker = nullptr;
        if (!worker) worker = new Worker;
        std::unique_lock<std::mutex> lock(worker->mu);
        worker->job = &work;
        worker->done = worker->abandoned = false;
        worker->cv.notify_all();
        worker->cv.wait(lock, [] { return worker->done; });
        if (worker->abandoned) {
            lock.unlock();
            abandoned().push_back(worker);  // kept, and reachable, for good
            worker = nullptr;
            if (abandoned().size() > kMaxAbandoned) {
                std::fprintf(stderr, "fuzz: %zu runs waiting for ever\n", abandoned().size());
                std::abort();
            }
        }
    }
    /// Called on the worker: hands control back and blocks for good.
    [[noreturn]] static void abandon() {
        Worker* w = current_;
        {
            std::lock_guard<std::mutex> lock(w->mu);
            w->done = w->abandoned = true;
            w->cv.notify_all();
        }
        for (;;) pause();
    }

  private:
    static constexpr size_t kMaxAbandoned = 2000;
    struct Worker {
        std::mutex mu;
        std::condition_variable cv;
        const std::function<void()>* job = nullptr;
        bool done = false, abandoned = false;
        std::thread thread{[this] { loop(); }};
        void loop() {
            current_ = this;
            std::unique_lock<std::mutex> lock(mu);
            for (;;) {
                cv.wait(lock, [this] { return job != nullptr; });
                const std::function<void()>* j = job;
                job = nullptr;
                lock.unlock();
                (*j)();
                lock.lock();
                done = true;
                cv.notify_all();
            }
        }
    };
    static std::vector<Worker*>& abandoned() {
        static std::vector<Worker*> list;
        return list;
    }
    static inline thread_local Worker* current_ = nullptr;
};

/// Waiting on the fake clock: time passes at once by what was asked for. A wait without a
/// limit after the budget is spent can only end by Ctrl+C: the run is abandoned.
class FuzzWaiter : public Waiter {
  public:
    explicit FuzzWaiter(fake::FakeClock& clock) : clock_(clock) {}
    void wait(int timeout_ms) override {
        if (timeout_ms < 0 && g_budget_spent) InputThread::abandon();
        clock_.advance_ms(timeout_ms < 0 ? 1000 : (timeout_ms ? timeout_ms : 1));
    }
    void pause(int timeout_ms) override { wait(timeout_ms > 0 ? timeout_ms : 1); }

  private:
    fake::FakeClock& clock_;
};

/// A fresh machine for one input: the bootstrap dictionary, fake keyboard, clock and
/// process runner (system runs nothing), no driver. Once the budget is spent every run
/// ends at its next jump with a fault, so even an endless loop returns.
struct FuzzMachine {
    fake::TestMachine t;
    fake::FakeProcessRunner proc;
    FuzzWaiter waiter{t.clock};
    Machine& m = t.m;

    FuzzMachine() {
        m.proc = &proc;
        m.waiter = &waiter;
        m.interrupt = &g_out_of_budget;
        m.on_interrupt = [](Machine& mm) { vm::set_vm_error(mm, vm::kStackOverflow); };
        t.console.use_clock(&t.clock);
        g_budget_attention = &m.attention;
    }
    ~FuzzMachine() {
        if (g_budget_attention == &m.attention) g_budget_attention = nullptr;
    }
    FuzzMachine(const FuzzMachine&) = delete;
    FuzzMachine& operator=(const FuzzMachine&) = delete;

    /// Writes the bytes to path (in the sandbox) and interprets them as a def-file.
    int interpret_file(const char* path, const uint8_t* data, size_t size) {
        std::FILE* f = std::fopen(path, "wb");
        if (!f) return -1;
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        TextFile file(m.files, path);
        if (!file.is_open()) return -1;
        m.ctx.file = &file;
        int rc = dict::interpret(m);
        m.ctx.file = nullptr;
        return rc;
    }

    /// Interprets the shipped kernel.def, before the sandbox is entered; a kernel that does
    /// not load ends the fuzzer with the messages, under the target's name.
    void load_kernel(const char* target) {
        TextFile kernel(m.files, WEXLA_SOURCE_DIR "/kernel/kernel.def");
        m.ctx.file = &kernel;
        if (!kernel.is_open() || dict::interpret(m) != 0) {
            std::fprintf(stderr, "%s: kernel.def did not load:\n%s", target, t.err.text.c_str());
            std::abort();
        }
        m.ctx.file = nullptr;
    }
};

}  // namespace wexla::fuzz
