// Running a parsed command line: pipe files, redirections, the program search and the runs.
#pragma once

#include <string>
#include <vector>

#include "platform/process.h"
#include "vm/machine.h"

namespace wexla::xsystem {

/// Results of find_program.
enum Found : int { kNotFound = 0, kRunDirect = 1, kRunInterpreter = 2 };

/// True when name is one of the command interpreter's built-in command names (ASCII letter
/// case ignored).
bool is_builtin(const std::string& name);

/// Looks for the program of a command word: a built-in name goes to the interpreter; else the
/// current directory is tried, then (for a name without "/" or ":") each PATH element. A name
/// without extension is tried as itself, then with ".com", ".exe" and ".bat"; ".com" and
/// ".exe" run directly and ".bat" through the interpreter; any other extension is never run.
/// Only executable regular files count. Returns a Found value; path receives the file found
/// (empty for a built-in name).
int find_program(ProcessRunner& proc, const std::string& name, std::string& path);

/// Makes the private directory of one call's pipe files, in TMP or else the current
/// directory. Returns its path, or "" when it cannot be made.
std::string make_pipe_dir(ProcessRunner& proc);

/// Forms a name in dir from a template ending in "XXXXXX" whose six X become the first
/// letters A to Z, in alphabetical order, that name no existing file. The file is not
/// created. Returns the path, or "" when no name can be formed.
std::string make_temp_name(ProcessRunner& proc, const std::string& dir, const std::string& tmpl);

/// The word without its double quotes: the file name of a redirection, the name a program is
/// looked for by.
std::string unquote(const std::string& word);

/// Splits an argument text the way a DOS program's start-up code splits its command tail: at
/// blanks outside double quotes, the quotes removed ("" gives an empty argument).
std::vector<std::string> split_arguments(const std::string& text);

/// Runs one command with its argument text (empty for none), its standard input from handle
/// in and output to handle out (-1: the program's own). Returns the child's result word, or
/// -1 after "xsystem: %s: not found\n" or "xsystem: %s: can't exec\n".
int run_stage(Machine& m, const std::string& command, const std::string& arguments, int in = -1,
              int out = -1);

/// xsystem: parses and runs a command line, stage after stage, through two pipe files. Returns
/// the result of the last stage that ran, or -1 after a message. Pipe files and their
/// directory are removed, and every handle closed, on every path.
int run_pipeline(Machine& m, const char* line);

}  // namespace wexla::xsystem
