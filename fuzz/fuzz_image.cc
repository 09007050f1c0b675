// Fuzz target: any bytes loaded as the dictionary image, then words looked up and run in the
// dictionary it gave.
#include "dict/image.h"
#include "fuzz_machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wexla::fuzz::enter_sandbox();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen("wexla.dic", "wb");
    if (!file) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    wexla::fuzz::InputThread::run([&] {
        wexla::fuzz::FuzzMachine f;
        if (wexla::dict::load_image(f.m, "wexla.dic") < 0) return;
        wexla::fuzz::Budget budget(50);
        wexla::dict::run_word(f.m, "init");
        wexla::dict::interpret_string(f.m, "deinit forget init code x end-code x dump");
    });
    return 0;
}
