// The start-up file search: the candidates in order and the existence test.
#include "boot/startup_file.h"

#include "text/paths.h"

#ifndef WEXLA_DATADIR
#define WEXLA_DATADIR "/usr/local/share/wexla"
#endif

namespace wexla::boot {
namespace {

bool exists(const Machine& m, const std::string& candidate, std::string* path) {
    if (candidate.empty() || candidate.size() > kMaxPath) return false;
    if (!m.files || !m.files->exists(candidate)) return false;
    *path = candidate;
    return true;
}

// A directory named by the environment or the build, made to end in "/", then the name.
std::string in_dir(std::string dir, const std::string& name) {
    text::replace_char(dir, '\\', '/');
    text::add_slash(dir);
    return dir + name;
}

}  // namespace

bool find_startup_file(const Machine& m, const std::string& name, std::string* path) {
    // An empty name would make every candidate a bare directory, which is no start-up file.
    if (name.empty()) return false;
    if (exists(m, name, path)) return true;
    std::string dir = m.progdir;
    text::add_slash(dir);
    if (exists(m, dir + name, path)) return true;
    // Linux file names are case-sensitive, so the directories are taken as they are written.
    for (const char* var : {"WEXLA", "HOME", "ETC"}) {
        auto value = m.files ? m.files->env(var) : std::nullopt;
        if (value && exists(m, in_dir(*value, name), path)) return true;
    }
    // The data directory beside the program's own (<prefix>/bin/../share/wexla), so that an
    // installed tree finds its files wherever it was installed or moved to; then the one
    // named when the program was built.
    if (!m.progdir.empty() &&
        exists(m, in_dir(text::dir_part(m.progdir), "share/wexla/" + name), path))
        return true;
    return exists(m, in_dir(WEXLA_DATADIR, name), path);
}

}  // namespace wexla::boot
