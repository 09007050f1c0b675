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
    /// Makes a new file beside path (in its folder, named after it) that did not exist
    /// before and that only its owner may read and write, and opens it for writing. Returns
    /// the stream and the new file's path in *made, or nullptr (errno tells why).
    virtual std::FILE* create_beside(const std::string& path, std::string* made) = 0;
    /// Puts the file at from in the place of to in one step, replacing what is there, once
    /// its bytes are on the disk. False when that fails (errno tells why).
    virtual bool replace(const std::string& from, const std::string& to) = 0;
    /// Removes the file at path, if there is one.
    virtual void remove(const std::string& path) = 0;
};

}  // namespace wexla::platform
