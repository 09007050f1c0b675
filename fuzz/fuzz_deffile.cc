// Fuzz target: any text interpreted as a def-file on the bootstrap dictionary, as start-up
// reads kernel.def: the reader, the interpreter, the assembler and whatever the text runs.
#include "fuzz_machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wexla::fuzz::enter_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    wexla::fuzz::InputThread::run([&] {
        wexla::fuzz::FuzzMachine f;
        wexla::fuzz::Budget budget(50);
        f.interpret_file("input.def", data, size);
    });
    return 0;
}
