// The assembler and the defining and in-line text words: code, builds, entry, forget,
// comment, argv, char, strdup, prints and inputs.
#include <cstring>

#include "dict/dictionary.h"
#include "dict/interpreter.h"
#include "vm/activity.h"
#include "vm/layout.h"
#include "vm/messages.h"
#include "vm/opcodes.h"
#include "vm/ops.h"
#include "vm/stack.h"

namespace wexla::vm {
namespace {

using dict::kLongCapacity;
using dict::kTokenCapacity;

/// Reads a text up to the next double quote and decodes it into out (kLongCapacity bytes).
/// Returns false after "<word>: unexpected EOF" when the input ends first.
bool read_text(Machine& m, const char* word, char* out) {
    char raw[kLongCapacity];
    if (dict::read_until(m, raw, '"', kLongCapacity) < 0) {
        con_printf(m, "%s: unexpected EOF\n", word);
        return false;
    }
    dict::unescape(raw, out);
    return true;
}

/// The body of code after its name: mnemonics and operands up to "end-code", written from
/// the body start. Returns 0, or -1 after the message.
int assemble_body(Machine& m) {
    uint32_t pos = m.ctx.here;  // the write position; here itself stays at the body start
    char token[kTokenCapacity];
    for (;;) {
        if (dict::read_token(m, token, kTokenCapacity) < 0) {
            con_printf(m, "assemble: unexpected EOF\n");
            return -1;
        }
        if (std::strcmp(token, "end-code") == 0) {
            if (pos + 1 >= layout::kArenaEnd) {
                err_printf(m, "dictionary overflow\n");
                return -1;
            }
            m.ds.set_byte(static_cast<Addr>(pos), static_cast<uint8_t>(Op::exit));
            m.ctx.here = static_cast<Addr>(pos + 1);
            return 0;
        }
        if (std::strcmp(token, "(") == 0) {
            dict::skip_to(m, ')');  // an unclosed comment shows as the end of input next
            continue;
        }
        int code = find_opcode(token);
        if (code < 0) {
            con_printf(m, "assemble: %s: unknown code\n", token);
            return -1;
        }
        Cell operand = 0;
        bool has_operand = assembler_has_operand(code);
        if (has_operand) {
            char arg[kTokenCapacity];
            if (dict::read_token(m, arg, kTokenCapacity) < 0) {
                con_printf(m, "assemble: unexpected EOF\n");
                return -1;
            }
            if (!dict::parse_number(m, arg, &operand)) {
                con_printf(m, "assemble: %s: missing operand\n", token);
                return -1;
            }
        }
        uint32_t size = has_operand ? 3 : 1;
        if (pos + size >= layout::kArenaEnd) {
            err_printf(m, "dictionary overflow\n");
            return -1;
        }
        m.ds.set_byte(static_cast<Addr>(pos), static_cast<uint8_t>(code));
        if (has_operand) m.ds.set_cell(static_cast<Addr>(pos + 1), operand);
        pos += size;
    }
}

}  // namespace

int op_code(Machine& m, Addr&) {
    char name[kTokenCapacity];
    if (dict::read_token(m, name, kTokenCapacity) < 0) {
        con_printf(m, "assemble: noname\n");
        return kRcFail;
    }
    if (dict::dict_find(m, name)) con_printf(m, "%s isn't unique\n", name);
    Addr saved_here = m.ctx.here, saved_last = m.ctx.last;
    if (dict::dict_create(m, dict::kCodeWord, name) == 0 || assemble_body(m) < 0) {
        m.ctx.here = saved_here;  // the half-built word is no longer found
        m.ctx.last = saved_last;
        return kRcFail;
    }
    return 0;
}

int op_builds(Machine& m, Addr&) {
    char name[kTokenCapacity];
    if (dict::read_token(m, name, kTokenCapacity) < 0) {
        con_printf(m, "builds: noname\n");
        return kRcFail;
    }
    if (dict::dict_find(m, name)) con_printf(m, "%s isn't unique\n", name);
    return dict::dict_create(m, dict::kDataWord, name) == 0 ? kRcFail : 0;
}

int op_entry(Machine& m, Addr&) {
    char name[kTokenCapacity];
    if (dict::read_token(m, name, kTokenCapacity) < 0) {
        con_printf(m, "entry: noname\n");
        return kRcFail;
    }
    Addr e = dict::dict_find(m, name);
    if (e == 0) {
        con_printf(m, "%s ?\n", name);
        return kRcFail;
    }
    data_push(m, static_cast<Cell>(dict::entry_param(m, e)));
    return 0;
}

int op_forget(Machine& m, Addr&) {
    char name[kTokenCapacity];
    if (dict::read_token(m, name, kTokenCapacity) < 0) return kRcFail;
    // Nothing is forgotten and the words go on; the message still counts as a failure.
    if (dict::dict_forget_to(m, name) < 0) {
        con_printf(m, "%s ?\n", name);
        vm::count_failure(m, kRcFail);
    }
    return 0;
}

int op_comment(Machine& m, Addr&) { return dict::skip_to(m, ')') < 0 ? kRcFail : 0; }

int op_argv(Machine& m, Addr&) {
    char token[kLongCapacity];
    int rc = dict::read_token(m, token, kLongCapacity);
    m.ds.store_string(layout::kArgvToken, token);
    data_push(m, rc < 0 ? 0 : static_cast<Cell>(layout::kArgvToken));
    return 0;
}

int op_char(Machine& m, Addr&) {
    char text[kLongCapacity];
    if (!read_text(m, "char", text)) return kRcFail;
    data_push(m, static_cast<int8_t>(text[0]));
    return 0;
}

int op_strdup(Machine& m, Addr&) {
    char text[kLongCapacity];
    if (!read_text(m, "strdup", text)) return kRcFail;
    Addr at = m.ctx.here;
    size_t len = std::strlen(text);
    if (dict::dict_allot(m, static_cast<int>(len + 1)) < 0) return kRcFail;
    m.ds.store_string(at, std::string_view(text, len));
    data_push(m, static_cast<Cell>(at));
    return 0;
}

int op_prints(Machine& m, Addr&) {
    char text[kLongCapacity];
    if (!read_text(m, "prints", text)) return kRcFail;
    m.out->write(std::string_view(text, std::strlen(text)));
    return 0;
}

}  // namespace wexla::vm
