// The encrypt and decrypt instructions: the text at A, the key at B, the result's address in A.
#include "cipher/cipher.h"
#include "vm/ops.h"

namespace wexla::vm {

namespace {

/// The key string at B; address 0 is no key, the same as an empty one.
std::string key_at_b(const Machine& m) {
    Addr b = static_cast<Addr>(m.reg_b());
    return b == 0 ? std::string() : m.ds.c_string(b);
}

/// Stores text and its NUL in a 256-byte result buffer and points A at it.
void store_result(Machine& m, Addr buffer, const std::string& text) {
    m.ds.store_bytes(buffer, text.data(), text.size());
    m.ds.set_byte(static_cast<Addr>(buffer + text.size()), 0);
    m.set_a(buffer);
}

}  // namespace

int op_encrypt(Machine& m, Addr&) {
    // Everything is read into copies first: the text at A stays as it was, also when it lies
    // in the result buffer itself.
    std::string text = m.ds.c_string(static_cast<Addr>(m.reg_a()));
    store_result(m, layout::kEncryptOut, cipher::encrypt_text(text, key_at_b(m)));
    return 0;
}

int op_decrypt(Machine& m, Addr&) {
    std::string s = m.ds.c_string(static_cast<Addr>(m.reg_a()));
    std::string plain = cipher::decrypt_text(s, key_at_b(m));
    store_result(m, layout::kDecryptOut, plain);
    // What is kept enciphered is a password: a recording must not keep it in the clear.
    m.lib.note_secret(std::move(plain));
    return 0;
}

}  // namespace wexla::vm
