// Output instructions: characters, numbers in the current base and strings on standard output.
#include "vm/format.h"
#include "vm/ops.h"
#include "vm/stack.h"

namespace wexla::vm {

namespace {

int current_base(const Machine& m) { return m.var(layout::kVarBase); }

void print_number(Machine& m, int32_t v) {
    char buf[kFormatBufSize];
    format_number(buf, v, current_base(m));
    std::string_view text(buf);
    m.out->write(text);
    m.out->put(' ');
}

void sprint_number(Machine& m, int32_t v) {
    // A 16-bit value in base 2 takes at most 17 characters and its NUL, well inside the
    // 33 bytes of the sprint buffer.
    char buf[kFormatBufSize];
    format_number(buf, v, current_base(m));
    m.ds.store_string(layout::kSprintBuf, buf);
    data_push(m, static_cast<Cell>(layout::kSprintBuf));
}

}  // namespace

int op_echo(Machine& m, Addr&) {
    m.out->put(static_cast<char>(data_pop(m) & 0xFF));
    return 0;
}

int op_print(Machine& m, Addr&) {
    print_number(m, data_pop(m));
    return 0;
}

int op_uprint(Machine& m, Addr&) {
    print_number(m, static_cast<uint16_t>(data_pop(m)));
    return 0;
}

int op_sprint(Machine& m, Addr&) {
    sprint_number(m, data_pop(m));
    return 0;
}

int op_usprint(Machine& m, Addr&) {
    sprint_number(m, static_cast<uint16_t>(data_pop(m)));
    return 0;
}

int op_type(Machine& m, Addr&) {
    m.out->write(m.ds.c_string(static_cast<Addr>(data_pop(m))));
    return 0;
}

}  // namespace wexla::vm
