// Files for tests: the real file system, an environment in memory, and opens and replaces
// that fail on demand.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/posix/posix_files.h"

namespace wexla::fake {

class FakeFiles : public platform::Files {
  public:
    std::FILE* open(const std::string& path, const char* mode) override {
        opened.push_back(path);
        if (refused.count(path)) return nullptr;
        std::FILE* f = std::fopen(path.c_str(), mode);
        struct stat st;
        if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
            std::fclose(f);
            return nullptr;
        }
        return f;
    }
    bool exists(const std::string& path) override { return access(path.c_str(), F_OK) == 0; }
    Replaced replace(const std::string& path, const std::string& bytes) override {
        if (refused.count(path)) return Replaced::kCannotOpen;
        if (full) return Replaced::kWriteError;
        return posix::PosixFiles().replace(path, bytes);
    }
    std::optional<std::string> env(const std::string& name) override {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    }

    std::map<std::string, std::string> environment;  ///< what env answers
    std::set<std::string> refused;                   ///< paths whose open fails
    bool full = false;                               ///< every replace fails as on a full disk
    std::vector<std::string> opened;                 ///< every path asked for, in order
};

}  // namespace wexla::fake
