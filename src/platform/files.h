// The file system and the environment as the program uses them: the one door through which
// the interpreter, the library instructions and start-up reach files.
#pragma once

#include <cstddef>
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
    /// Reads at most n bytes into buf from a stream that open gave and that was never read
    /// through stdio, as one read(2) does: a pipe or a terminal gives what has arrived, waiting
    /// only while nothing has. Returns the bytes read, 0 at the end or on a failure.
    virtual size_t read_some(std::FILE* f, char* buf, size_t n) = 0;
    /// True when something (of any kind) exists at path.
    virtual bool exists(const std::string& path) = 0;
    /// Outcome of replace.
    enum class Replaced { kDone, kCannotOpen, kWriteError };
    /// Puts bytes in the place of the file at path so that no failure leaves a damaged file
    /// there: they go to a new file beside it (owner read and write only), reach the disk, and
    /// only then take the name; on any failure the new file is removed and the old one stays.
    /// A symbolic link keeps pointing where it did (the file it names is replaced), but one in
    /// a sticky directory anyone may write is followed only when it is the user's or the
    /// directory owner's (as Linux's protected-symlinks rule has it); a path that names no
    /// regular file (a device) is written in place.
    virtual Replaced replace(const std::string& path, const std::string& bytes) = 0;
    /// The value of an environment variable, or nothing when it is not set.
    virtual std::optional<std::string> env(const std::string& name) = 0;
    /// For a file written bit by bit and put in place at its end, as replace puts bytes: makes
    /// a new file beside path (beside the file a symbolic link names, links followed as
    /// replace follows them) that did not exist before and that only its owner may read and
    /// write, and opens it for writing. Where it goes is found now, once. Returns the stream
    /// and the new file's path in *made, or nullptr (errno tells why). A path that names no
    /// regular file (a device) is opened itself, and *made is path.
    virtual std::FILE* create_beside(const std::string& path, std::string* made) = 0;
    /// Puts the file made by create_beside in the place found for path when it was made, in
    /// one step, once its bytes are on the disk (nothing to do when made is path): a link
    /// planted at the name since is not followed. False when that fails (errno tells why); the
    /// made file is then still there.
    virtual bool put_in_place(const std::string& made, const std::string& path) = 0;
    /// Opens path for appending, creating it when missing so that only its owner may read and
    /// write it (a log of what was typed); links followed as replace follows them. Returns the
    /// stream, or nullptr (errno tells why; a directory is refused).
    virtual std::FILE* append_private(const std::string& path) = 0;
    /// Removes the file at path, if there is one.
    virtual void remove(const std::string& path) = 0;
};

}  // namespace wexla::platform
