// Fuzz target: any key sequence typed into the line editor, with the buffer size, echo,
// edit mode and stop keys taken from the first bytes, one line after another until the keys
// run out.
#include "console/line_editor.h"
#include "fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    int buf_size = 1 + data[0];  // 1 to 256
    int echo = data[1] & 1;
    int mode = (data[1] >> 1) & 1;
    const char* stops = (data[1] & 4) ? "`\x03\r\b" : nullptr;
    wexla::Addr buf = (data[2] & 1) ? 0xFFF0 : 0x5000;  // also a buffer at the end of the space
    std::string keys(reinterpret_cast<const char*>(data + 3), size - 3);
    wexla::fuzz::InputThread::run([&] {
        wexla::fuzz::FuzzMachine f;
        f.t.console.type(keys);
        wexla::fuzz::Budget budget(50);
        for (int lines = 0; lines < 100 && !f.t.console.ended(); ++lines)
            wexla::console::read_line(f.m, buf, buf_size, stops, echo, mode);
    });
    return 0;
}
