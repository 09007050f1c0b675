// An input file read in text mode: carriage returns dropped, a Ctrl+Z ends the text; the line
// and the last token read are kept for the messages.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace wexla {

class TextFile {
  public:
    /// Bytes asked of the file at a time: a def-file comes in one or two reads.
    static constexpr size_t kChunk = 16 * 1024;

    /// Opens path for reading through files (nullptr: nothing can be opened); is_open() tells
    /// whether that worked. A directory counts as a file that cannot be opened.
    TextFile(platform::Files* files, const std::string& path)
        : files_(files), f_(files ? files->open(path, "rb") : nullptr) {}
    ~TextFile() {
        if (f_) std::fclose(f_);
    }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    bool is_open() const { return f_ != nullptr; }

    /// The text read and not yet taken, reading more first when none is left; empty at the
    /// end (the file's end or its first Ctrl+Z). A pipe or a terminal gives what has arrived.
    std::string_view bytes() {
        if (pos_ == end_ && !fill()) return {};
        return {buf_.get() + pos_, end_ - pos_};
    }
    /// Takes the first n bytes of what bytes() showed.
    void take(size_t n) { pos_ += n; }

    /// Marks the next byte as the start of a token. Its line is counted, and its text copied
    /// out of the buffer, only when asked for or before the buffer is read over.
    void token_begins() {
        token_at_ = pos_;
        token_in_buffer_ = true;
        line_pending_ = true;
    }
    /// Keeps the token the interpreter's reader just took from this file (it began where
    /// token_begins marked; len bytes), for naming where a failure happened.
    void note_token(const char* token, size_t len) {
        if (token_in_buffer_) {  // the same bytes lie in the buffer from token_at_
            text_at_ = token_at_;
            token_len_ = len;
            text_pending_ = true;
        } else {  // it went on past a read: only the caller's copy holds it whole
            token_.assign(token, strnlen(token, len));
            text_pending_ = false;
        }
    }
    /// The last token read from this file ("" before the first) and the line it began on.
    const std::string& last_token() const {
        if (text_pending_) {
            const char* text = buf_.get() + text_at_;
            token_.assign(text, strnlen(text, token_len_));  // as a C string: up to a NUL
            text_pending_ = false;
        }
        return token_;
    }
    int token_line() const {
        if (line_pending_) {
            token_line_ = chunk_line_ + count_newlines(buf_.get(), token_at_);
            line_pending_ = false;
        }
        return token_line_;
    }

  private:
    /// The newlines among the n bytes at b.
    static int count_newlines(const char* b, size_t n) {
        int total = 0;
        while (n > 0) {  // in blocks whose count fits a byte, which the compiler does in vectors
            size_t k = n < 255 ? n : 255;
            unsigned char block = 0;
            for (size_t i = 0; i < k; ++i)
                block = static_cast<unsigned char>(block + (b[i] == '\n'));
            total += block;
            b += k;
            n -= k;
        }
        return total;
    }

    /// Reads the next stretch of text into the buffer, all of it taken before; false at the end.
    bool fill() {
        // The lines of this stretch are counted before the buffer is reused.
        token_line();
        last_token();
        token_in_buffer_ = false;
        chunk_line_ += count_newlines(buf_.get(), end_);
        pos_ = end_ = 0;
        while (f_ && !ended_) {
            if (!buf_) buf_.reset(new char[kChunk]);
            char* b = buf_.get();
            size_t n = files_->read_some(f_, b, kChunk);
            if (n == 0) {
                ended_ = true;
                break;
            }
            if (const void* z = std::memchr(b, 26, n)) {
                n = static_cast<size_t>(static_cast<const char*>(z) - b);
                ended_ = true;  // nothing after it is read
            }
            if (char* w = static_cast<char*>(std::memchr(b, '\r', n))) {
                for (const char* r = w; r != b + n; ++r)
                    if (*r != '\r') *w++ = *r;
                n = static_cast<size_t>(w - b);
            }
            if (n > 0) {
                end_ = n;
                return true;
            }
        }
        return false;
    }

    platform::Files* files_;
    std::FILE* f_;
    std::unique_ptr<char[]> buf_;   // made on the first read
    size_t pos_ = 0;                // the next byte to take
    size_t end_ = 0;                // the end of what was read
    bool ended_ = false;            // nothing more is read
    int chunk_line_ = 1;            // the line of the buffer's first byte
    size_t token_at_ = 0;           // where the token being read began in the buffer, while there
    size_t text_at_ = 0;            // where the last token noted lies, while its text is pending
    size_t token_len_ = 0;          // and its length
    bool token_in_buffer_ = false;  // the last token began in the bytes the buffer holds
    mutable bool text_pending_ = false;  // token_ is still to be copied from the buffer
    mutable bool line_pending_ = false;  // token_line_ is still to be counted
    mutable std::string token_;
    mutable int token_line_ = 0;
};

}  // namespace wexla
