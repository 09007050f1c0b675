// The text interpreter: the input-source readers, numbers, escapes and the interpret loop.
#include "dict/interpreter.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "dict/dictionary.h"
#include "dict/text_file.h"
#include "text/escape.h"
#include "vm/engine.h"
#include "vm/format.h"
#include "vm/layout.h"
#include "vm/messages.h"
#include "vm/stack.h"

namespace wexla::dict {
namespace {

// The bytes that separate tokens in a file, looked up by byte: the reader's scans test one
// load a byte.
constexpr std::array<bool, 256> kFileSeparators = [] {
    std::array<bool, 256> t{};
    t[' '] = t['\t'] = t['\n'] = true;
    return t;
}();
// The cast keeps bytes from 0x80 up inside the table; as a signed char they would be negative
// indexes.
bool file_separator(char c) { return kFileSeparators[static_cast<unsigned char>(c)]; }
// A newline does not separate tokens in a string, unlike in a file, and so becomes part of the
// token.
bool string_separator(char c) { return c == ' ' || c == '\t'; }

// The input has nothing when there is neither a file nor a string.
const char* string_input(const Machine& m) { return m.ctx.cursor ? m.ctx.cursor : ""; }

}  // namespace

// A file, when set, takes precedence over the string. The token is cut when capacity - 1 bytes are
// stored, even if a separator comes next: with capacity 4, "abc d" gives "abc" and 1, and the next
// call skips the blank and gives "d".
int read_token(Machine& m, char* buf, int capacity) {
    buf[0] = '\0';
    if (capacity < 2) return 1;  // no room for even one byte: the token stays in the input
    int n = 0;
    if (TextFile* f = m.ctx.file) {
        std::string_view in;
        for (;;) {  // past the separators
            in = f->bytes();
            if (in.empty()) return -1;
            size_t i = 0;
            while (i < in.size() && file_separator(in[i])) ++i;
            // Taken even when the whole stretch was separators, so that the next bytes() call
            // moves on.
            f->take(i);
            if (i < in.size()) {
                in.remove_prefix(i);
                break;
            }
        }
        f->token_begins();
        int rc = 0;
        for (;;) {  // the token's bytes, which may go on in the next stretch read
            size_t room = static_cast<size_t>(capacity - 1 - n);
            size_t limit = in.size() < room ? in.size() : room;
            char* out = buf + n;
            size_t i = 0;
            for (; i < limit && !file_separator(in[i]); ++i) out[i] = in[i];
            n += static_cast<int>(i);
            // True only when the scan stopped at a separator, not at the end of the stretch or of
            // the buffer. Just one separator is consumed, so a read_until that follows starts
            // right after it and sees any further blanks.
            if (i < in.size() && i < limit) {
                f->take(i + 1);  // the separator is consumed
                break;
            }
            f->take(i);
            if (i == room) {  // full: whatever follows is read by the next call
                rc = 1;
                break;
            }
            in = f->bytes();
            // The end of the file ends the token as a whole one; the next call returns -1.
            if (in.empty()) break;
        }
        buf[n] = '\0';
        f->note_token(buf, static_cast<size_t>(n));
        return rc;
    }
    const char* p = string_input(m);
    while (string_separator(*p)) ++p;
    if (*p == '\0') {
        if (m.ctx.cursor) m.ctx.cursor = p;
        return -1;
    }
    int rc = 0;
    while (*p != '\0' && !string_separator(*p)) {
        buf[n++] = *p++;
        if (n == capacity - 1) {  // full: whatever follows is read by the next call
            rc = 1;
            break;
        }
    }
    if (rc == 0 && string_separator(*p)) ++p;  // past the one separator that ended it
    buf[n] = '\0';
    m.ctx.cursor = p;
    return rc;
}

// The buffer is checked before the delimiter is looked for. With capacity 4 and input "abc)", buf
// gets "abc" and the ")" stays in the input, whether it comes from a file or a string.
int read_until(Machine& m, char* buf, int delim, int capacity) {
    buf[0] = '\0';
    if (capacity < 1) return -1;
    int n = 0;
    if (TextFile* f = m.ctx.file) {
        for (;;) {
            size_t room = static_cast<size_t>(capacity - 1 - n);
            if (room == 0) break;  // full before the delimiter: the rest stays in the input
            std::string_view in = f->bytes();
            if (in.empty()) break;
            // The search covers only what fits, so a hit always leaves room for the bytes before
            // it and the NUL.
            size_t limit = in.size() < room ? in.size() : room;
            const void* hit = std::memchr(in.data(), delim, limit);
            size_t i = hit ? static_cast<size_t>(static_cast<const char*>(hit) - in.data()) : limit;
            std::memcpy(buf + n, in.data(), i);
            n += static_cast<int>(i);
            if (hit) {
                f->take(i + 1);
                buf[n] = '\0';
                return 0;
            }
            f->take(i);
        }
        buf[n] = '\0';
        return -1;
    }
    if (!m.ctx.cursor) return -1;
    const char* p = m.ctx.cursor;
    int rc;
    for (;;) {
        if (n >= capacity - 1) {
            rc = 1;
            break;
        }
        // Tested before the delimiter, so a delim of 0 in a string counts as the end of input.
        if (*p == '\0') {
            rc = -1;
            break;
        }
        if (static_cast<unsigned char>(*p) == delim) {
            ++p;
            rc = 0;
            break;
        }
        buf[n++] = *p++;
    }
    buf[n] = '\0';
    m.ctx.cursor = p;
    return rc;
}

// When c is missing, the input is used up all the same: the file is read to its end or the cursor
// is left on the NUL.
int skip_to(Machine& m, int c) {
    if (TextFile* f = m.ctx.file) {
        for (;;) {
            std::string_view in = f->bytes();
            if (in.empty()) return -1;
            if (const void* hit = std::memchr(in.data(), c, in.size())) {
                f->take(static_cast<size_t>(static_cast<const char*>(hit) - in.data()) + 1);
                return c;
            }
            f->take(in.size());
        }
    }
    if (!m.ctx.cursor) return -1;
    const char* p = m.ctx.cursor;
    while (*p != '\0' && static_cast<unsigned char>(*p) != c) ++p;
    m.ctx.cursor = p;  // a found character stays in the input
    return *p == '\0' ? -1 : c;
}

long convert_number(const char* s, int base, const char** end) {
    size_t used = 0;
    int32_t v = vm::string_to_long(s, base, &used);
    *end = s + used;
    return v;
}

int parse_number(const Machine& m, const char* token, Cell* out) {
    int base = m.ds.cell(layout::kVarBase);
    const char* end;
    // The base is read for every token, so a change of it applies from the next number on. Only
    // the low 16 bits are kept: 70000 becomes 4464.
    long v = convert_number(token, base, &end);
    // Rejects a token with no digits used and one with anything left over, such as "12x" in base
    // 10.
    if (end == token || *end != '\0') return 0;
    *out = static_cast<Cell>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
    return 1;
}

size_t unescape(const char* src, char* dst) {
    std::string bytes = text::unescape(src);
    // Copied by length because a decoded NUL may stand in the middle. src has been fully read by
    // now, so dst may be the same buffer.
    std::memcpy(dst, bytes.data(), bytes.size());
    dst[bytes.size()] = '\0';
    return bytes.size();
}

// Definition and command words need compile mode 0 and immediate words need mode 1; a word with
// none of these bits passes in every mode.
int check_class(Machine& m, const char* token, uint8_t flags) {
    if ((flags & kDefinitionBit) && m.compile_mode != 0) {
        con_printf(m, "%s is definition word\n", token);
        return -1;
    }
    if ((flags & kCommandBit) && m.compile_mode != 0) {
        con_printf(m, "%s is command word\n", token);
        return -1;
    }
    if ((flags & kImmediateBit) && m.compile_mode != 1) {
        con_printf(m, "%s is immediate word\n", token);
        return -1;
    }
    return 0;
}

// Takes tokens until the input ends, a word returns a nonzero code or a definition closes. Words
// such as include call back into this function, and the guard bounds that depth, failing the
// innermost call.
int interpret(Machine& m) {
    vm::NestGuard guard(m);
    if (!guard.ok()) return kRcFail;
    char token[kTokenCapacity];
    for (;;) {
        // Only -1 stops the loop. A token longer than 127 bytes returns 1 and is interpreted in
        // pieces.
        if (read_token(m, token, kTokenCapacity) < 0) return kRcOk;
        // The dictionary comes before numbers, so an entry named "10" would hide the number 10.
        Addr e = dict_find(m, token);
        if (e == 0) {
            Cell v;
            if (!parse_number(m, token, &v)) {
                con_printf(m, "%s ?\n", token);
                return kRcFail;
            }
            vm::data_push(m, v);
            if (vm::report_fault(m, "%s\n")) return kRcFail;
        } else if (uint8_t flags = entry_flags(m, e); flags & kNotCodeBit) {
            // Only a plain data word pushes, and what it pushes is the address of its cell, not
            // the contents: base gives 0x4108. The marker does nothing.
            if (flags == kDataWord) {
                vm::data_push(m, static_cast<Cell>(entry_param(m, e)));
                if (vm::report_fault(m, "%s\n")) return kRcFail;
            }
        } else {
            if (check_class(m, token, flags) < 0) return kRcFail;
            // Command words are refused in a file even when the compile mode allows them.
            if ((flags & kCommandBit) && m.ctx.file) {
                con_printf(m, "%s is command word\n", token);
                return kRcFail;
            }
            int rc = vm::engine(m, entry_param(m, e));
            // Passed up unchanged, so a code such as the 1 of bye ends every enclosing
            // interpretation as well.
            if (rc != 0) return rc;
        }
        // The closing bracket of a definition has run: the bracketed interpretation ends.
        if (m.compile_mode == 1) return kRcOk;
    }
}

// A missing word, or one with any flag set, counts as success, so callers need not check first.
int run_word(Machine& m, std::string_view name) {
    Addr e = dict_find(m, name);
    if (e == 0 || entry_flags(m, e) != kCodeWord) return 0;
    const char* saved = m.ctx.cursor;
    m.ctx.cursor = "";
    int rc = vm::engine(m, entry_param(m, e));
    m.ctx.cursor = saved;
    return rc;
}

void report_where(Machine& m, const std::string& path, const TextFile& file) {
    // Silent as well when no token was noted, since there is no place to name.
    if (m.ds.cell(layout::kWhereFlag) == 0 || file.last_token().empty()) return;
    con_printf(m, "%s:%d: in \"%s\"\n", path.c_str(), file.token_line(), file.last_token().c_str());
}

int interpret_string(Machine& m, const char* s) {
    // The caller's input source comes back afterwards, so that nothing keeps pointing into s.
    TextFile* saved_file = m.ctx.file;
    const char* saved_cursor = m.ctx.cursor;
    // The readers look at the cursor only when file is null, so s would be ignored if a file
    // stayed set.
    m.ctx.file = nullptr;
    m.ctx.cursor = s;
    int rc = interpret(m);
    m.ctx.file = saved_file;
    m.ctx.cursor = saved_cursor;
    return rc;
}

}  // namespace wexla::dict
