// The file system and the environment as the program uses them: the one door through which
// the interpreter, the library instructions and start-up reach files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace wexla::platform {

class Files {
  public:
    virtual ~Files() = default;
    /// Opens a stream on path in a stdio mode ("rb", "ab", "r+be", …). A directory opens on
    /// Linux but holds no file: it is refused. Returns the stream, or nullptr.
    virtual std::FILE* open(const std::string& path, const char* mode) = 0;
    /// True when something (of any kind) exists at path.
    virtual bool exists(const std::string& path) = 0;
    /// The value of an environment variable, or nothing when it is not set.
    virtual std::optional<std::string> env(const std::string& name) = 0;
};

}  // namespace wexla::platform
