// Files and the environment on Linux, and where the running program is.
#pragma once

#include <string>

#include "platform/files.h"

namespace wexla::posix {

/// The path of the running executable (from /proc/self/exe), or "" when it cannot be read.
std::string executable_path();

/// True when something exists at path (the access test with F_OK).
bool path_exists(const std::string& path);

class PosixFiles : public platform::Files {
  public:
    std::FILE* open(const std::string& path, const char* mode) override;
    bool exists(const std::string& path) override { return path_exists(path); }
    Replaced replace(const std::string& path, const std::string& bytes) override;
    std::optional<std::string> env(const std::string& name) override;
    /// mkostemp on "<file>.XXXXXX": mode 0600, never an existing file.
    std::FILE* create_beside(const std::string& path, std::string* made) override;
    /// fsync(2) of made, rename(2), fsync(2) of the folder.
    bool put_in_place(const std::string& made, const std::string& path) override;
    void remove(const std::string& path) override;
};

}  // namespace wexla::posix
