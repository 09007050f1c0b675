// Files for tests: the real file system, an environment in memory, and opens that fail on
// demand.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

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
    bool exists(const std::string& path) override { return access(path.c_str(), F_OK) == 0; }
    std::optional<std::string> env(const std::string& name) override {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    }

    std::map<std::string, std::string> environment;  ///< what env answers
    std::set<std::string> refused;                   ///< paths whose open fails
    std::vector<std::string> opened;                 ///< every path asked for, in order
};

}  // namespace wexla::fake
