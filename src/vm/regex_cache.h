// The machine's cache of compiled regular expressions: the compiler checks a regex case's
// pattern into it, the wait's switch takes the compiled form from it. The data space holds
// only the pattern's text.
#pragma once

#include "text/regex.h"
#include "vm/machine.h"

namespace wexla::vm {

/// The machine's RegexCache, made on first use.
inline text::RegexCache& regex_cache(Machine& m) {
    if (!m.regexes)
        m.regexes =
            Held<text::RegexCache>(new text::RegexCache, [](text::RegexCache* c) { delete c; });
    return *m.regexes;
}

}  // namespace wexla::vm
