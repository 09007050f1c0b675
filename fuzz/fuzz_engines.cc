// Fuzz target: the decoded engine against the plain one. Each input runs twice after the
// shipped kernel.def, once in each engine, on machines that start alike, and everything a
// run leaves behind must be the same: the whole data space (stacks, registers, the fault
// cell, the dictionary), the dictionary's ends, the compile mode, the nesting, what went to
// standard output and standard error, and the return code.
//
// The first byte chooses what the rest is: even, a def-file (the compiler, the assembler,
// words that patch code); odd, raw bytes stored at here and run as a code body, after a few
// words of the kernel were run, so that calls into them, jumps into the middle of decoded
// bodies and stores into code all come up. With bit 1 set as well, the raw bytes' run starts
// with the interrupt record set: the next four bytes say how many times its handler runs
// before it clears the record, at which of them it writes a byte, the byte and where (an
// offset into the code), and the handler's calls are compared too. A run that spent its CPU
// budget is not compared: where the budget ends it is a matter of time, not of the bytes.
#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "fuzz_machine.h"
#include "vm/engine.h"

namespace {

wexla::DataSpace g_kernel_space;
wexla::Context g_kernel_ctx;

/// The names in the sandbox's root before any input ran: the fuzzer's own files, its findings
/// among them (run.sh has them written into found/).
std::set<std::string> g_own_files;

std::set<std::string> root_names() {
    std::set<std::string> names;
    if (DIR* d = opendir("/")) {
        while (dirent* e = readdir(d)) names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

/// Removes what the scripts made in the sandbox's root, so that both runs find the same files.
void clean_sandbox() {
    for (const std::string& n : root_names()) {
        if (g_own_files.count(n)) continue;
        std::string path = "/" + n;
        if (std::remove(path.c_str()) != 0) rmdir(path.c_str());
    }
}

/// The interrupt handler of an input that asks for one: it serves the record set at the
/// start so many times, writing a byte into the code at one of them, then clears it; the
/// record set by the budget's timer afterwards ends the run as in every other input.
struct Interrupts {
    int left = 0, calls = 0, write_at = 0;
    wexla::Addr addr = 0;
    uint8_t value = 0;
} g_interrupts;

bool budget_spent() { return wexla::fuzz::g_budget_spent != 0; }

void serve_interrupt(wexla::Machine& m) {
    Interrupts& i = g_interrupts;
    if (i.left > 0 && !budget_spent()) {
        ++i.calls;
        if (i.calls == i.write_at) m.ds.set_byte(i.addr, i.value);
        if (--i.left == 0) wexla::fuzz::g_out_of_budget = 0;
        return;
    }
    wexla::vm::set_vm_error(m, wexla::vm::kStackOverflow);
}

struct Outcome {
    bool out_of_budget = true;  // until the run has come back
    int rc = 0;
    int interrupts = 0;
    wexla::DataSpace ds;
    wexla::Context ctx;
    int compile_mode = 0, nesting = 0;
    std::string out, err;
};

Outcome run_one(bool plain, const uint8_t* data, size_t size) {
    Outcome o;
    wexla::fuzz::InputThread::run([&] {
        clean_sandbox();
        wexla::fuzz::FuzzMachine f;
        wexla::vm::use_engine(
            f.m, plain ? wexla::vm::EngineKind::plain : wexla::vm::EngineKind::decoded);
        f.m.ds = g_kernel_space;
        f.m.ctx = g_kernel_ctx;
        {
            wexla::fuzz::Budget budget(50);
            if (size > 0 && (data[0] & 1)) {
                static const char kEmpty[] = "";
                f.m.ctx.cursor = kEmpty;
                wexla::Addr at = f.m.ctx.here;
                size_t skip = 1;
                g_interrupts = {};
                if ((data[0] & 2) && size >= 5) {
                    skip = 5;
                    g_interrupts.left = data[1] + 1;
                    g_interrupts.write_at = data[2];
                    g_interrupts.value = data[3];
                    g_interrupts.addr = static_cast<wexla::Addr>(at + data[4]);
                    f.m.on_interrupt = serve_interrupt;
                    wexla::fuzz::g_out_of_budget = 1;
                }
                f.m.ds.store_bytes(at, data + skip, size - skip);
                f.m.ctx.here = static_cast<wexla::Addr>(at + (size - skip));
                o.rc = wexla::vm::engine(f.m, at);
                // Once more: the decoded engine now runs what it kept from the first run.
                if (o.rc == 0) o.rc = wexla::vm::engine(f.m, at);
            } else {
                o.rc = f.interpret_file("input.def", size ? data + 1 : data, size ? size - 1 : 0);
            }
            if (budget_spent()) return;
            o.out_of_budget = false;
            o.interrupts = g_interrupts.calls;
        }
        o.ds = f.m.ds;
        o.ctx = f.m.ctx;
        o.ctx.file = nullptr;
        o.ctx.cursor = nullptr;
        o.compile_mode = f.m.compile_mode;
        o.nesting = f.m.nesting;
        o.out = f.t.out.text;
        o.err = f.t.err.text;
    });
    return o;
}

[[noreturn]] void differ(const char* what, const std::string& plain, const std::string& decoded) {
    std::fprintf(stderr, "fuzz_engines: %s differs\nplain:   %s\ndecoded: %s\n", what,
                 plain.c_str(), decoded.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wexla::fuzz::FuzzMachine f;
    f.load_kernel("fuzz_engines");
    g_kernel_space = f.m.ds;
    g_kernel_ctx = f.m.ctx;
    wexla::fuzz::enter_sandbox();
    g_own_files = root_names();
    g_own_files.insert("input.def");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Outcome p = run_one(true, data, size);
    if (p.out_of_budget) return 0;
    Outcome d = run_one(false, data, size);
    if (d.out_of_budget) return 0;
    if (p.rc != d.rc) differ("the return code", std::to_string(p.rc), std::to_string(d.rc));
    if (p.interrupts != d.interrupts)
        differ("the interrupt handler's calls", std::to_string(p.interrupts),
               std::to_string(d.interrupts));
    if (p.out != d.out) differ("standard output", p.out, d.out);
    if (p.err != d.err) differ("standard error", p.err, d.err);
    for (size_t a = 0; a < wexla::DataSpace::kSize; ++a) {
        auto at = static_cast<wexla::Addr>(a);
        if (p.ds.byte(at) != d.ds.byte(at)) {
            char where[64];
            std::snprintf(where, sizeof where, "the data space at %04zX", a);
            differ(where, std::to_string(p.ds.byte(at)), std::to_string(d.ds.byte(at)));
        }
    }
    if (p.ctx.here != d.ctx.here || p.ctx.last != d.ctx.last)
        differ("here or last", std::to_string(p.ctx.here) + " " + std::to_string(p.ctx.last),
               std::to_string(d.ctx.here) + " " + std::to_string(d.ctx.last));
    if (p.compile_mode != d.compile_mode || p.nesting != d.nesting)
        differ("compile mode or nesting",
               std::to_string(p.compile_mode) + " " + std::to_string(p.nesting),
               std::to_string(d.compile_mode) + " " + std::to_string(d.nesting));
    return 0;
}
