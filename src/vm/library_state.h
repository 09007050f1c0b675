// State of the library instructions that outlives one instruction: open files, environment.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vm/layout.h"

namespace wexla::vm {

/// A file opened by a script with fopen. Text mode drops carriage returns when reading, ends
/// the file at its first Ctrl+Z, and writes a carriage return before every line feed.
struct ScriptFile {
    enum class Direction { None, Read, Write };

    ScriptFile(std::FILE* f, bool text_mode) : fp(f), text(text_mode) {}
    ~ScriptFile() {
        if (fp) std::fclose(fp);
    }
    ScriptFile(const ScriptFile&) = delete;
    ScriptFile& operator=(const ScriptFile&) = delete;

    std::FILE* fp;
    bool text;
    bool ended = false;                ///< a text-mode read met Ctrl+Z: the file stays ended
    Direction last = Direction::None;  ///< last transfer, to reposition when it changes
};

/// Most files a script may have open at once; fopen gives 0 beyond this.
constexpr int kMaxScriptFiles = 256;

struct LibraryState {
    /// Handle h (1 to kMaxScriptFiles) is files[h - 1]; an empty slot is a closed handle.
    /// Destroying the state (with its Machine) closes every file still open.
    std::vector<std::unique_ptr<ScriptFile>> files;
    /// The last passwords the program held (lines inputs read without echo, texts decrypt
    /// gave): a recording marks what is sent holding one of them as secret.
    std::vector<std::string> secret_lines;
    /// Keeps text among secret_lines, the newest 16 only.
    void note_secret(std::string text) {
        if (text.empty()) return;
        if (secret_lines.size() >= 16) secret_lines.erase(secret_lines.begin());
        secret_lines.push_back(std::move(text));
    }

    /// Environment values already copied into the data space, by name: each name is copied
    /// once and keeps its address for the whole run.
    std::map<std::string, Addr> env_values;
    /// First free byte of the environment area (it runs to the end of the space).
    uint32_t env_next = layout::kEnvArea;
};

/// The open file of handle h, or nullptr when h names no open file.
ScriptFile* script_file(LibraryState& lib, int h);

/// Writes out the buffered data of every open script file (before a child program runs).
void flush_script_files(LibraryState& lib);

/// Closes every open script file.
void close_script_files(LibraryState& lib);

}  // namespace wexla::vm
