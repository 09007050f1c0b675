// Tests that read a temporary file as the interpreter's input source, as a script file is read.
#pragma once

#include <memory>
#include <string>

#include "dict/interpreter.h"
#include "dict/text_file.h"
#include "testing/temp_path.h"
#include "vm/machine.h"

namespace wexla::fake {

/// Writes text to the temporary file called name and makes it m's input source; the file
/// stays open as long as the returned object.
inline std::unique_ptr<TextFile> input_file(Machine& m, const std::string& name,
                                            const std::string& text) {
    auto file = std::make_unique<TextFile>(m.files, write_temp(name, text));
    m.ctx.file = file.get();
    return file;
}

/// Interprets text read from the temporary file called name, then leaves m without a file
/// input. Returns interpret's return code.
inline int interpret_file(Machine& m, const std::string& name, const std::string& text) {
    auto file = input_file(m, name, text);
    int rc = dict::interpret(m);
    m.ctx.file = nullptr;
    return rc;
}

}  // namespace wexla::fake
