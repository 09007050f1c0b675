// The text interpreter: input-source readers, number conversion, escapes, interpretation.
#pragma once

#include <string>
#include <string_view>

#include "vm/machine.h"

namespace wexla::dict {

/// Capacities used by the callers of the readers.
constexpr int kTokenCapacity = 128;
constexpr int kLongCapacity = 256;

/// The line buffer of the nested prompt `forth`.
using layout::kForthLine;

/// The next token of the input source into buf (capacity bytes including the NUL).
/// Returns -1 at the end of input (buf empty), 0 for a whole token, 1 for a token cut at
/// capacity - 1 bytes (the rest stays in the input).
int read_token(Machine& m, char* buf, int capacity);

/// The characters up to delim, without skipping anything first. Returns 0 when the delimiter
/// was found (and consumed), -1 when the input ended first; when the buffer fills first,
/// -1 for a file and 1 for a string. Always NUL-terminated.
int read_until(Machine& m, char* buf, int delim, int capacity);

/// Discards input up to c (consumed from a file; in a string the cursor stops on it).
/// Returns c, or -1 when the input ends first.
int skip_to(Machine& m, int c);

/// Converts a whole token in the current base. Returns 1 and the low 16 bits in *out, or 0.
int parse_number(const Machine& m, const char* token, Cell* out);

/// strtol-style conversion of the number at the start of s in base, into 32 bits (clamped).
/// *end receives the first character not used.
long convert_number(const char* s, int base, const char** end);

/// Copies src to dst decoding backslash escapes; dst must hold strlen(src) + 1 bytes.
/// Returns the number of bytes stored before the final NUL (an escaped NUL counts).
size_t unescape(const char* src, char* dst);

/// 0 when a code word with these flags may run in the current compile mode, else -1 after
/// the reason was written.
int check_class(Machine& m, const char* token, uint8_t flags);

/// Interprets the current input source; returns a return code.
int interpret(Machine& m);

/// Runs a code word (flags exactly 0) found by name with an empty string input; returns its
/// return code, or 0 when there is no such word.
int run_word(Machine& m, std::string_view name);

/// After the interpretation of a file failed, and before the caller's own line: when where?
/// is set, writes "FILE:LINE: in \"TOKEN\"" with the last token read from the file.
void report_where(Machine& m, const std::string& path, const TextFile& file);

/// Makes s the string input (file none) and interprets it. The string outlives the call.
int interpret_string(Machine& m, const char* s);

}  // namespace wexla::dict
