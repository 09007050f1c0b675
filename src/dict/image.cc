// The dictionary image file: a 6-byte header (origin, body length, last) and the arena's bytes
// from the bootstrap's end marker up to here.
#include "dict/image.h"

#include <cstdio>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "text/escape.h"
#include "vm/messages.h"
#include "vm/ops.h"

namespace wexla::dict {

namespace {

constexpr const char* kBottomName = "(*BOTTOM*)";

void put_cell(std::string& out, Addr v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

bool read_cell(std::FILE* f, Addr* v) {
    uint8_t b[2];
    if (std::fread(b, 1, 2, f) != 2) return false;
    *v = static_cast<Addr>(b[0] | b[1] << 8);
    return true;
}

}  // namespace

int dump_image(Machine& m) {
    Addr marker = dict_find(m, kBottomName);
    if (marker == 0) {
        err_printf(m, "dictionary corrupt (can't dump)\n");
        return -1;
    }
    std::string name = m.ds.c_string(layout::kDictname);
    Addr from = entry_param(m, marker);
    Addr length = static_cast<Addr>(m.ctx.here - from);
    std::string image;
    put_cell(image, m.ctx.origin);
    put_cell(image, length);
    put_cell(image, m.ctx.last);
    for (size_t i = 0; i < length; ++i)
        image.push_back(static_cast<char>(m.ds.byte(static_cast<Addr>(from + i))));
    // A full disk or a dump cut short leaves the previous image as it was (see Files::replace).
    auto done = m.files ? m.files->replace(name, image) : platform::Files::Replaced::kCannotOpen;
    if (done == platform::Files::Replaced::kCannotOpen) {
        con_printf(m, "dump: %s: can't open\n", text::shown(name).c_str());
        return -1;
    }
    if (done == platform::Files::Replaced::kWriteError) {
        err_printf(m, "dictfile write error\n");
        return -1;
    }
    return 0;
}

int load_image(Machine& m, const char* path) {
    std::FILE* f = m.files ? m.files->open(path, "rbe") : nullptr;  // a directory is no image
    if (!f) {
        err_printf(m, "%s: can't open\n", path);
        return -1;
    }
    auto fail = [&](const char* msg) {
        std::fclose(f);
        err_printf(m, "%s", msg);
        return -1;
    };
    Addr origin, length, last;
    if (!read_cell(f, &origin)) return fail("dictfile read error\n");
    if (origin != m.ctx.origin) return fail("dictfile address inconsistency\n");
    if (!read_cell(f, &length) || !read_cell(f, &last)) return fail("dictfile read error\n");
    m.ctx.last = last;
    // here must stay below the arena's end, so the body may fill up to 0xC089 - here bytes;
    // a longer one comes from a damaged file and is not read at all.
    size_t room = m.ctx.here < layout::kArenaEnd ? layout::kArenaEnd - 1 - m.ctx.here : 0;
    if (length > room) return fail("dictfile read error\n");
    std::vector<uint8_t> body(length);
    if (std::fread(body.data(), 1, body.size(), f) != body.size())
        return fail("dictfile read error\n");
    m.ds.store_bytes(m.ctx.here, body.data(), body.size());
    m.ctx.here = static_cast<Addr>(m.ctx.here + length);
    std::fclose(f);
    return 0;
}

}  // namespace wexla::dict

namespace wexla::vm {

int op_dump(Machine& m, Addr&) { return dict::dump_image(m); }

}  // namespace wexla::vm
