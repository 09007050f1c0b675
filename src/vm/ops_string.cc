// String instructions on data-space strings, and getenv.
#include <cstring>

#include "text/escape.h"
#include "vm/format.h"
#include "vm/layout.h"
#include "vm/messages.h"
#include "vm/ops.h"

namespace wexla::vm {

namespace {

Addr addr_a(const Machine& m) { return static_cast<Addr>(m.reg_a()); }
Addr addr_b(const Machine& m) { return static_cast<Addr>(m.reg_b()); }

/// The byte at a + i of a string, with the end of the space read as its NUL.
int string_byte(const DataSpace& ds, Addr a, size_t i) {
    return a + i < DataSpace::kSize ? ds.byte(static_cast<Addr>(a + i)) : 0;
}

}  // namespace

int op_strcpy(Machine& m, Addr&) {
    // Taken whole first, so that overlapping strings copy as the source read before the copy.
    std::string src = m.ds.c_string(addr_b(m));
    m.ds.store_string(addr_a(m), src);
    return 0;
}

int op_strcat(Machine& m, Addr&) {
    Addr a = addr_a(m);
    std::string src = m.ds.c_string(addr_b(m));
    size_t end = a + m.ds.c_strlen(a);
    // A string that already runs to the end of the space has no room for anything more.
    if (end < DataSpace::kSize) m.ds.store_string(static_cast<Addr>(end), src);
    return 0;
}

int op_strtol(Machine& m, Addr&) {
    m.set_a(string_to_long(m.ds.c_string(addr_a(m)), m.var(layout::kVarBase)));
    return 0;
}

int op_strlen(Machine& m, Addr&) {
    m.set_a(static_cast<int>(m.ds.c_strlen(addr_a(m))));
    return 0;
}

int op_strcmp(Machine& m, Addr&) {
    Addr a = addr_a(m), b = addr_b(m);
    for (size_t i = 0;; ++i) {
        int ca = string_byte(m.ds, a, i), cb = string_byte(m.ds, b, i);
        if (ca != cb || ca == 0) {
            m.set_a(ca - cb);
            return 0;
        }
    }
}

int op_strchr(Machine& m, Addr&) {
    Addr a = addr_a(m);
    int c = m.reg_b() & 0xFF;
    size_t len = m.ds.c_strlen(a);
    int found = 0;
    if (c == 0) {
        // The terminating NUL, when the string has one inside the space.
        if (a + len < DataSpace::kSize) found = static_cast<int>(a + len);
    } else {
        for (size_t i = 0; i < len; ++i)
            if (m.ds.byte(static_cast<Addr>(a + i)) == c) {
                found = static_cast<int>(a + i);
                break;
            }
    }
    m.set_a(found);
    return 0;
}

int op_strstr(Machine& m, Addr&) {
    Addr a = addr_a(m);
    std::string hay = m.ds.c_string(a);
    size_t pos = hay.find(m.ds.c_string(addr_b(m)));
    m.set_a(pos == std::string::npos ? 0 : static_cast<int>(a + pos));
    return 0;
}

int op_getenv(Machine& m, Addr&) {
    std::string name = m.ds.c_string(addr_a(m));
    LibraryState& lib = m.lib;
    int result = 0;
    auto known = lib.env_values.find(name);
    if (known != lib.env_values.end()) {
        result = known->second;
    } else if (auto value = m.files && !name.empty() ? m.files->env(name) : std::nullopt) {
        size_t need = value->size() + 1;
        if (lib.env_next + need > DataSpace::kSize) {
            // 0 would read as "no such variable", which is not so: the words stop here.
            con_printf(m, "getenv: %s: no room for its value (%zu bytes; %u of %u left)\n",
                       text::shown(name).c_str(), need,
                       static_cast<unsigned>(DataSpace::kSize - lib.env_next),
                       static_cast<unsigned>(DataSpace::kSize - layout::kEnvArea));
            m.set_a(0);
            return kRcFail;
        }
        Addr at = static_cast<Addr>(lib.env_next);
        m.ds.store_string(at, *value);
        lib.env_next += need;
        lib.env_values.emplace(name, at);
        result = at;
    }
    m.set_a(result);
    return 0;
}

}  // namespace wexla::vm
