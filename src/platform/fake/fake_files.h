// Files for tests: the real file system, an environment in memory, and opens and replaces
// that fail on demand; the careful putting in place can be handed to a real implementation.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/files.h"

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
    size_t read_some(std::FILE* f, char* buf, size_t n) override {
        ++reads;
        ssize_t got = ::read(fileno(f), buf, n < read_limit ? n : read_limit);
        return got > 0 ? static_cast<size_t>(got) : 0;
    }
    bool exists(const std::string& path) override { return access(path.c_str(), F_OK) == 0; }
    Replaced replace(const std::string& path, const std::string& bytes) override {
        if (refused.count(path)) return Replaced::kCannotOpen;
        if (full) return Replaced::kWriteError;
        if (disk) return disk->replace(path, bytes);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return Replaced::kCannotOpen;
        bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (std::fclose(f) != 0) ok = false;
        return ok ? Replaced::kDone : Replaced::kWriteError;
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
        if (disk) return disk->create_beside(path, made);
        *made = path + ".new";
        return std::fopen(made->c_str(), "wb");
    }
    bool put_in_place(const std::string& made, const std::string& path) override {
        if (refused.count(path) || full) {
            errno = full ? ENOSPC : EACCES;
            return false;
        }
        if (disk) return disk->put_in_place(made, path);
        return made == path || std::rename(made.c_str(), path.c_str()) == 0;
    }
    std::FILE* append_private(const std::string& path) override {
        opened.push_back(path);
        if (refused.count(path)) {
            errno = EACCES;
            return nullptr;
        }
        if (disk) return disk->append_private(path);
        return open(path, "ab");
    }
    void remove(const std::string& path) override {
        if (disk) return disk->remove(path);
        std::remove(path.c_str());
    }

    std::map<std::string, std::string> environment;  ///< what env answers
    std::set<std::string> refused;                   ///< paths whose open fails
    bool full = false;                               ///< every replace fails as on a full disk
    size_t read_limit = SIZE_MAX;     ///< the most bytes one read_some gives (a pipe's pieces)
    int reads = 0;                    ///< read_some calls
    std::vector<std::string> opened;  ///< every path asked for, in order
    /// Where replace, create_beside, put_in_place, append_private and remove go when set (the Linux
    /// files, for tests of how a file is put in place); else a plain write in place and a rename.
    platform::Files* disk = nullptr;
};

}  // namespace wexla::fake
