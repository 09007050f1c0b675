// The command-line parser of xsystem: tokens, stage records and the stage list.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/output.h"

namespace wexla::xsystem {

/// Token kinds of a command line; kTokTooLong is a word that does not fit the token buffer.
enum Token : int {
    kTokTooLong = -1,
    kTokEnd = 0,
    kTokWord = 1,
    kTokPipe = 2,
    kTokOutput = 3,
    kTokAppend = 4,
    kTokInput = 5,
};

/// The token buffer holds a word and its NUL; so does the argument text.
constexpr size_t kTokenSize = 126;
constexpr size_t kArgTextSize = 126;

/// One command between pipe bars. An empty string stands for an absent field (a word is never
/// empty, so no present field can be).
struct Stage {
    std::string command;      ///< the first word: the program or built-in command
    std::string arguments;    ///< the other words joined by single blanks
    std::string input_file;   ///< after the last "<"
    std::string output_file;  ///< after the last ">", unless a ">>" came later
    std::string append_file;  ///< after the last ">>", unless a ">" came later
    bool pipe_in = false;     ///< a pipe bar stands before the stage
    bool pipe_out = false;    ///< a pipe bar follows the stage
    std::unique_ptr<Stage> next;

    /// Clears every field but next.
    void clear_fields();
};

/// A circular singly linked list of stages closed by a sentinel. Each record is owned by its
/// predecessor's next (the sentinel by the last stage, or by itself when there is none); the
/// list object holds the sentinel and breaks the ring when it is released.
class StageList {
  public:
    StageList() = default;
    StageList(const StageList&) = delete;
    StageList& operator=(const StageList&) = delete;
    ~StageList() { release(); }

    /// Makes the empty list: one record whose next is itself. False when memory runs out.
    bool create();
    /// Adds a stage at the end in constant time: a fresh record becomes the sentinel and the
    /// old sentinel, cleared, becomes the last stage. Returns it, or nullptr when memory runs
    /// out (the list is unchanged).
    Stage* add();
    /// Frees every record; the list has no sentinel afterwards.
    void release();

    /// The first stage; equal to end() when there is none.
    Stage* first() const { return sentinel_ ? sentinel_->next.get() : nullptr; }
    /// The sentinel, where a walk from first() stops.
    Stage* end() const { return sentinel_; }
    /// The number of stages.
    int size() const;

  private:
    Stage* sentinel_ = nullptr;
};

/// Reads the token at pos and advances pos past it. A word is left in buf with its NUL; a
/// word of kTokenSize bytes or more gives kTokTooLong (buf then holds a cut, NUL-ended text).
/// At the end of the line pos stays on the NUL.
int next_token(const char*& pos, char (&buf)[kTokenSize]);

/// Parses a command line into list (made afresh). Returns the number of stages, 1 or more,
/// or -1 after one of the messages "xsystem: syntax error\n", "xsystem: missing filename\n"
/// or "xsystem: no core\n" written to err. A word or argument text past its buffer is
/// refused as a syntax error.
int parse_command(const char* line, StageList& list, Output& err);

}  // namespace wexla::xsystem
