// An input file read in text mode: carriage returns dropped, a Ctrl+Z ends the text; the line
// and the last token read are kept for the messages.
#pragma once

#include <cstdio>
#include <string>

#include "platform/files.h"

namespace wexla {

class TextFile {
  public:
    /// Opens path for reading through files (nullptr: nothing can be opened); is_open() tells
    /// whether that worked. A directory counts as a file that cannot be opened.
    TextFile(platform::Files* files, const std::string& path)
        : f_(files ? files->open(path, "rb") : nullptr) {}
    ~TextFile() {
        if (f_) std::fclose(f_);
    }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    bool is_open() const { return f_ != nullptr; }
    /// The next byte, or -1 at the end (the file's end or its first Ctrl+Z).
    int get() {
        if (!f_ || ended_) return -1;
        for (;;) {
            int c = getc_unlocked(f_);  // one thread reads it: no lock per byte
            if (c == '\r') continue;
            if (c == EOF || c == 26) {
                ended_ = true;
                return -1;
            }
            if (c == '\n') ++line_;
            return c;
        }
    }

    /// The line of the next byte, from 1.
    int line() const { return line_; }
    /// Keeps the token the interpreter's reader just took from this file and the line it began
    /// on, for naming where a failure happened.
    void note_token(const char* token, int line) {
        token_ = token;
        token_line_ = line;
    }
    /// The last token read from this file ("" before the first) and the line it began on.
    const std::string& last_token() const { return token_; }
    int token_line() const { return token_line_; }

  private:
    std::FILE* f_;
    bool ended_ = false;
    int line_ = 1;
    std::string token_;
    int token_line_ = 0;
};

}  // namespace wexla
