// Fuzz target: any text interpreted as a def-file after the shipped kernel.def, so that it
// can use every kernel word: the colon compiler with its control words, the assembler, the
// defining words and the library instructions through the words that name them.
#include <cstring>

#include "fuzz_machine.h"

namespace {

// The dictionary after kernel.def, taken once and given to every input's machine.
wexla::DataSpace g_kernel_space;
wexla::Context g_kernel_ctx;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wexla::fuzz::FuzzMachine f;
    f.load_kernel("fuzz_script");
    g_kernel_space = f.m.ds;
    g_kernel_ctx = f.m.ctx;
    wexla::fuzz::enter_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wexla::fuzz::InputThread::run([&] {
        wexla::fuzz::FuzzMachine f;
        f.m.ds = g_kernel_space;
        f.m.ctx = g_kernel_ctx;
        wexla::fuzz::Budget budget(50);
        f.interpret_file("input.def", data, size);
    });
    return 0;
}
