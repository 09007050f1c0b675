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
    /// Outcome of replace.
    enum class Replaced { kDone, kCannotOpen, kWriteError };
    /// Puts bytes in the place of the file at path so that no failure leaves a damaged file
    /// there: they go to a new file beside it (owner read and write only), reach the disk, and
    /// only then take the name; on any failure the new file is removed and the old one stays.
    /// A symbolic link keeps pointing where it did (the file it names is replaced); a path
    /// that names no regular file (a device) is written in place.
    virtual Replaced replace(const std::string& path, const std::string& bytes) = 0;
    /// The value of an environment variable, or nothing when it is not set.
    virtual std::optional<std::string> env(const std::string& name) = 0;
};

}  // namespace wexla::platform
