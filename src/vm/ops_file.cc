// File instructions: buffered streams opened by scripts, with DOS text mode.

#include <string>

#include "vm/ops.h"

namespace wexla::vm {

ScriptFile* script_file(LibraryState& lib, int h) {
    if (h < 1 || h > static_cast<int>(lib.files.size())) return nullptr;
    return lib.files[h - 1].get();
}

void flush_script_files(LibraryState& lib) {
    for (auto& f : lib.files)
        if (f) std::fflush(f->fp);
}

void close_script_files(LibraryState& lib) { lib.files.clear(); }

namespace {

constexpr int kCtrlZ = 26;

/// Turns a mode string ("r", "w" or "a", then at most one "+" and at most one of "t" and
/// "b", in any order) into the stdio mode. Returns false for any other string.
bool parse_mode(const std::string& mode, std::string* stdio_mode, bool* text) {
    if (mode.empty() || (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a')) return false;
    bool plus = false, kind = false;
    *text = true;
    for (size_t i = 1; i < mode.size(); ++i) {
        char c = mode[i];
        if (c == '+' && !plus) {
            plus = true;
        } else if ((c == 't' || c == 'b') && !kind) {
            kind = true;
            *text = c == 't';
        } else {
            return false;
        }
    }
    // "e": the descriptor is not inherited by the programs that system runs.
    *stdio_mode = std::string(1, mode[0]) + (plus ? "+" : "") + "e";
    return true;
}

/// Moves the stream to the other direction; stdio needs a positioning call between a read
/// and a write on an update stream.
void turn(ScriptFile& f, ScriptFile::Direction d) {
    if (f.last != ScriptFile::Direction::None && f.last != d) std::fseek(f.fp, 0, SEEK_CUR);
    f.last = d;
}

/// The next byte through the file's mode, or -1 at its end or on an error.
int get_byte(ScriptFile& f) {
    if (f.ended) return -1;
    turn(f, ScriptFile::Direction::Read);
    for (;;) {
        int c = std::getc(f.fp);
        if (c == EOF) return -1;
        if (!f.text) return c;
        if (c == '\r') continue;
        if (c == kCtrlZ) {
            f.ended = true;
            return -1;
        }
        return c;
    }
}

/// Writes bytes through the file's mode.
void put_bytes(ScriptFile& f, const std::string& bytes) {
    turn(f, ScriptFile::Direction::Write);
    if (!f.text) {
        std::fwrite(bytes.data(), 1, bytes.size(), f.fp);
        return;
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) {
        if (c == '\n') out += '\r';
        out += c;
    }
    std::fwrite(out.data(), 1, out.size(), f.fp);
}

}  // namespace

int op_fopen(Machine& m, Addr&) {
    std::string name = m.ds.c_string(static_cast<Addr>(m.reg_a()));
    std::string mode = m.ds.c_string(static_cast<Addr>(m.reg_b()));
    std::string stdio_mode;
    bool text = true;
    LibraryState& lib = m.lib;
    int slot = 0;
    while (slot < static_cast<int>(lib.files.size()) && lib.files[slot]) ++slot;
    std::FILE* fp = nullptr;
    if (!name.empty() && slot < kMaxScriptFiles && parse_mode(mode, &stdio_mode, &text))
        fp = m.files ? m.files->open(name, stdio_mode.c_str()) : nullptr;  // no directory
    if (!fp) {
        m.set_a(0);
        return 0;
    }
    if (slot == static_cast<int>(lib.files.size())) lib.files.emplace_back();
    lib.files[slot] = std::make_unique<ScriptFile>(fp, text);
    m.set_a(slot + 1);
    return 0;
}

int op_fclose(Machine& m, Addr&) {
    if (script_file(m.lib, m.reg_a())) m.lib.files[m.reg_a() - 1].reset();
    return 0;
}

int op_feof(Machine& m, Addr&) {
    ScriptFile* f = script_file(m.lib, m.reg_a());
    m.set_a(f && (f->ended || std::feof(f->fp)) ? 32 : 0);
    return 0;
}

int op_ferror(Machine& m, Addr&) {
    ScriptFile* f = script_file(m.lib, m.reg_a());
    m.set_a(f && std::ferror(f->fp) ? 16 : 0);
    return 0;
}

int op_fgetc(Machine& m, Addr&) {
    ScriptFile* f = script_file(m.lib, m.reg_a());
    m.set_a(f ? get_byte(*f) : -1);
    return 0;
}

int op_fgets(Machine& m, Addr&) {
    Addr buf = static_cast<Addr>(m.reg_a());
    ScriptFile* f = script_file(m.lib, m.reg_b());
    if (!f) {
        m.set_a(0);
        return 0;
    }
    // At most 255 bytes, and never so many that the NUL would fall past the end of the space.
    size_t max = DataSpace::kSize - 1 - buf;
    if (max > 255) max = 255;
    size_t n = 0;
    while (n < max) {
        int c = get_byte(*f);
        if (c < 0) break;
        m.ds.set_byte(static_cast<Addr>(buf + n++), static_cast<uint8_t>(c));
        if (c == '\n') break;
    }
    if (n == 0 && max > 0) {
        m.set_a(0);  // nothing could be read; the buffer is left as it was
        return 0;
    }
    m.ds.set_byte(static_cast<Addr>(buf + n), 0);
    return 0;
}

int op_fputc(Machine& m, Addr&) {
    if (ScriptFile* f = script_file(m.lib, m.reg_b()))
        put_bytes(*f, std::string(1, static_cast<char>(m.reg_a() & 0xFF)));
    return 0;
}

int op_fputs(Machine& m, Addr&) {
    if (ScriptFile* f = script_file(m.lib, m.reg_b()))
        put_bytes(*f, m.ds.c_string(static_cast<Addr>(m.reg_a())));
    return 0;
}

}  // namespace wexla::vm
