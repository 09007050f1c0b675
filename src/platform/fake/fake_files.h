// Files for tests: the real file system, an environment in memory, and opens and replaces
// that fail on demand.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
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

    std::FILE* create_beside(const std::string& path, std::string* made) override {
        opened.push_back(path);
        if (refused.count(path)) {
            errno = EACCES;
            return nullptr;
        }
        return posix::PosixFiles().create_beside(path, made);
    }
    bool put_in_place(const std::string& made, const std::string& path) override {
        if (refused.count(path) || full) {
            errno = full ? ENOSPC : EACCES;
            return false;
        }
        return posix::PosixFiles().put_in_place(made, path);
    }
    void remove(const std::string& path) override { std::remove(path.c_str()); }

    std::map<std::string, std::string> environment;  ///< what env answers
    std::set<std::string> refused;                   ///< paths whose open fails
    bool full = false;                               ///< every replace fails as on a full disk
    std::vector<std::string> opened;                 ///< every path asked for, in order
};

}  // namespace wexla::fake
