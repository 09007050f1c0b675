// Fuzz target: decrypt on any byte string under any key, as a function and as the
// instruction working in the data space; and every short text must come back from its
// cipher text.
#include <cstring>

#include "cipher/cipher.h"
#include "fuzz_machine.h"
#include "vm/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t key_len = data[0] % 32;
    if (key_len > size - 1) key_len = size - 1;
    std::string key(reinterpret_cast<const char*>(data + 1), key_len);
    std::string text(reinterpret_cast<const char*>(data + 1 + key_len), size - 1 - key_len);

    wexla::cipher::decrypt_text(text, key);
    if (text.size() <= wexla::cipher::kMaxPlainText) {
        std::string back = wexla::cipher::decrypt_text(wexla::cipher::encrypt_text(text, key), key);
        if (back != text) {
            std::fprintf(stderr, "fuzz_decrypt: text did not come back from its cipher text\n");
            std::abort();
        }
    }

    // The instructions, with the strings where a script keeps them.
    wexla::fuzz::FuzzMachine f;
    constexpr wexla::Addr kText = 0x6000, kKey = 0x5000, kCode = 0x7000;
    f.m.ds.store_string(kText, text);
    f.m.ds.store_string(kKey, key);
    f.t.poke(kCode, {79, 78, 79, 49});  // decrypt, encrypt, decrypt, exit
    f.m.set_a(kText);
    f.m.set_b(kKey);
    wexla::vm::engine(f.m, kCode);
    return 0;
}
