// Files and the environment on Linux, and where the running program is.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/files.h"

namespace wexla::posix {

/// The path of the running executable (from /proc/self/exe), or "" when it cannot be read.
std::string executable_path();

/// True when something exists at path (the access test with F_OK).
bool path_exists(const std::string& path);

/// Where a file written under a name goes: the directory, held open, and the name in it, found
/// once. Symbolic links at the last element are followed only as the kernel's
/// protected-symlinks rule would (not one in a sticky directory anyone may write, unless it is
/// the user's own or the directory owner's), whether or not the machine has that rule on.
struct FileSpot {
    int dir = -1;      ///< the directory, open; the caller closes it
    std::string name;  ///< the name in it
    std::string path;  ///< the two together, for messages
    bool exists = false;
    bool regular = true;  ///< no file there yet, or a regular one
    FileSpot() = default;
    FileSpot(const FileSpot&) = delete;
    FileSpot& operator=(const FileSpot&) = delete;
    ~FileSpot() {
        if (dir >= 0) ::close(dir);
    }
};

/// The kernel's protected-symlinks rule, applied whatever the machine's setting: a link in a
/// sticky directory that anyone may write is followed only by its owner (user), or when it
/// belongs to the directory's owner.
bool may_follow_link(const struct stat& dir, const struct stat& link, uid_t user);

/// Finds the spot for path. False (errno set; EACCES for a link the rule does not follow).
bool find_spot(const std::string& path, FileSpot* spot);

class PosixFiles : public platform::Files {
  public:
    PosixFiles() = default;
    ~PosixFiles() override;
    PosixFiles(const PosixFiles&) = delete;
    PosixFiles& operator=(const PosixFiles&) = delete;
    std::FILE* open(const std::string& path, const char* mode) override;
    /// read(2) of the stream's descriptor; a failure (also EINTR) counts as the end, as it
    /// does for getc.
    size_t read_some(std::FILE* f, char* buf, size_t n) override;
    bool exists(const std::string& path) override { return path_exists(path); }
    Replaced replace(const std::string& path, const std::string& bytes) override;
    std::optional<std::string> env(const std::string& name) override;
    /// "<file>.XXXXXX" made with O_EXCL in the spot's directory: mode 0600, never an existing
    /// file. The directory stays open until the file is put in place or removed.
    std::FILE* create_beside(const std::string& path, std::string* made) override;
    /// fsync(2) of made, renameat(2) within the directory found at the start, fsync(2) of it.
    bool put_in_place(const std::string& made, const std::string& path) override;
    std::FILE* append_private(const std::string& path) override;
    void remove(const std::string& path) override;

  private:
    struct Beside {
        int dir = -1;
        std::string temp, name;
    };
    std::map<std::string, Beside> beside_;  ///< files made by create_beside, by their path
};

}  // namespace wexla::posix
