// xsystem: the program search, the pipe files and the stage-by-stage run of a command line.
#include "xsystem/run.h"

#include <cstring>

#include "text/escape.h"
#include "text/paths.h"
#include "vm/messages.h"
#include "xsystem/parse.h"

namespace wexla::xsystem {
namespace {

// The names only the command interpreter runs.
constexpr const char* kBuiltins[] = {
    "break", "cd",     "chdir", "cls", "copy",  "ctty",  "date", "del",   "dir",    "echo", "erase",
    "exit",  "for",    "goto",  "if",  "md",    "mkdir", "path", "pause", "prompt", "rd",   "rem",
    "ren",   "rename", "rmdir", "set", "shift", "time",  "type", "ver",   "verify", "vol",
};
static_assert(sizeof kBuiltins / sizeof kBuiltins[0] == 32);

// Kinds of program file, from the name's extension.
enum Kind { kKindNone = 0, kKindBare = 1, kKindCom = 2, kKindExe = 3, kKindBat = 4 };

constexpr const char* kPipeTemplates[2] = {"xtmp0XXXXXX", "xtmp1XXXXXX"};
constexpr const char kPipeDirTemplate[] = "xsystem.XXXXXX";
constexpr const char kDefaultInterpreter[] = "/bin/sh";
constexpr const char kSwitch[] = "-c";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equal_folded(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// The extension is looked for in the last path component only, so that a dot in a
// directory name (~/.local/bin/prog) does not make the name an unknown extension.
int kind_of(const std::string& name) {
    size_t slash = name.rfind('/');
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot < start) return kKindBare;
    std::string ext = name.substr(dot + 1);
    if (equal_folded(ext, "com")) return kKindCom;
    if (equal_folded(ext, "exe")) return kKindExe;
    if (equal_folded(ext, "bat")) return kKindBat;
    return kKindNone;
}

int found(int kind) { return kind == kKindBat ? kRunInterpreter : kRunDirect; }

// A program is run by the system and must be executable; a batch file is read by the
// interpreter and is found by its existence, as files copied from elsewhere rarely carry the
// execute bit.
bool present(ProcessRunner& proc, const std::string& path, int kind) {
    return kind == kKindBat ? proc.is_file(path) : proc.is_executable(path);
}

// Tries one directory ("" is the current one); on success path holds the file.
int try_dir(ProcessRunner& proc, std::string dir, const std::string& name, int kind,
            std::string& path) {
    text::add_slash(dir);
    std::string base = dir + name;
    if (kind != kKindBare) {
        if (!present(proc, base, kind)) return kNotFound;
        path = base;
        return found(kind);
    }
    if (proc.is_executable(base)) {  // a Linux program has no extension
        path = base;
        return kRunDirect;
    }
    static constexpr struct {
        const char* ext;
        int kind;
    } kTries[] = {{".com", kKindCom}, {".exe", kKindExe}, {".bat", kKindBat}};
    for (const auto& t : kTries) {
        std::string candidate = base + t.ext;
        if (present(proc, candidate, t.kind)) {
            path = candidate;
            return found(t.kind);
        }
    }
    return kNotFound;
}

// A word of the interpreter's command line, quoted when the interpreter would read anything
// in it as its own syntax.
std::string shell_word(const std::string& p) {
    bool plain = !p.empty();
    for (char c : p) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  (c != 0 && std::strchr("/._-+,:@%", c) != nullptr);
        if (!ok) plain = false;
    }
    if (plain) return p;
    std::string q = "'";
    for (char c : p) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

// How the interpreter runs a batch file: the interpreter itself reads the file, so that its
// mode does not matter; "./" keeps a file of the current directory from being looked up
// along PATH.
std::string batch_command(const std::string& interpreter, const std::string& path) {
    return shell_word(interpreter) + ' ' +
           shell_word(path.find('/') == std::string::npos ? "./" + path : path);
}

// A handle of the runner, closed when replaced and at the end of its scope.
struct Handle {
    explicit Handle(ProcessRunner& p) : proc(p) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { proc.close(fd); }
    bool set(int h) {
        if (fd >= 0) proc.close(fd);
        fd = h;
        return h >= 0;
    }
    ProcessRunner& proc;
    int fd = -1;
};

// The two pipe-file names of one call and their directory, removed when the call ends.
struct PipeFiles {
    explicit PipeFiles(ProcessRunner& p) : proc(p) {}
    PipeFiles(const PipeFiles&) = delete;
    PipeFiles& operator=(const PipeFiles&) = delete;
    ~PipeFiles() {
        for (const std::string& n : name)
            if (!n.empty()) proc.remove_file(n);
        if (!dir.empty()) proc.remove_dir(dir);
    }
    bool form() {
        dir = make_pipe_dir(proc);
        if (dir.empty()) return false;
        for (int i = 0; i < 2; ++i) {
            name[i] = make_temp_name(proc, dir, kPipeTemplates[i]);
            if (name[i].empty()) return false;
        }
        return true;
    }
    ProcessRunner& proc;
    std::string dir;
    std::string name[2];
};

}  // namespace

bool is_builtin(const std::string& name) {
    for (const char* b : kBuiltins)
        if (equal_folded(name, b)) return true;
    return false;
}

int find_program(ProcessRunner& proc, const std::string& name, std::string& path) {
    path.clear();
    if (is_builtin(name)) return kRunInterpreter;
    int kind = kind_of(name);
    if (kind == kKindNone) return kNotFound;

    int k = try_dir(proc, "", name, kind, path);
    if (k != kNotFound) return k;
    if (name.find_first_of("/:") != std::string::npos) return kNotFound;

    std::optional<std::string> search = proc.env("PATH");
    if (!search) return kNotFound;
    // Elements are separated by ":"; an empty one (at the start, at the end or between two
    // separators) stands for the current directory.
    size_t start = 0;
    for (;;) {
        size_t colon = search->find(':', start);
        std::string element =
            search->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        k = try_dir(proc, element, name, kind, path);
        if (k != kNotFound) return k;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    path.clear();
    return kNotFound;
}

std::string make_pipe_dir(ProcessRunner& proc) {
    std::string dir;
    std::optional<std::string> tmp = proc.env("TMP");
    if (tmp && !tmp->empty()) {
        dir = *tmp;
        text::replace_char(dir, '\\', '/');
        text::add_slash(dir);
    }
    dir += kPipeDirTemplate;
    return proc.make_private_dir(dir);
}

std::string make_temp_name(ProcessRunner& proc, const std::string& dir, const std::string& tmpl) {
    constexpr size_t kX = 6;
    if (tmpl.size() < kX || tmpl.compare(tmpl.size() - kX, kX, "XXXXXX") != 0) return {};
    std::string name = dir;
    text::add_slash(name);
    name += tmpl;
    size_t at = name.size() - kX;
    // In the call's own directory the first name is free; the bound keeps a directory full
    // of strangers' files from making the search long.
    constexpr int kTries = 26 * 26 * 26;
    for (int n = 0; n < kTries; ++n) {
        int v = n;
        for (size_t i = kX; i-- > 0;) {
            name[at + i] = static_cast<char>('A' + v % 26);
            v /= 26;
        }
        if (!proc.exists(name)) return name;
    }
    return {};
}

std::string unquote(const std::string& word) {
    std::string r;
    for (char c : word)
        if (c != '"') r += c;
    return r;
}

std::vector<std::string> split_arguments(const std::string& text) {
    std::vector<std::string> args;
    std::string cur;
    bool in_word = false, quoted = false;
    for (char c : text) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (c == ' ' && !quoted) {
            if (in_word) args.push_back(cur);
            cur.clear();
            in_word = false;
        } else {
            cur += c;
            in_word = true;
        }
    }
    if (in_word) args.push_back(cur);
    return args;
}

int run_stage(Machine& m, const std::string& command, const std::string& arguments, int in,
              int out) {
    if (!m.proc) {
        con_printf(m, "xsystem: no process runner\n");
        return -1;
    }
    ProcessRunner& proc = *m.proc;
    std::string path;
    // The program is looked for by its name without quotes; the interpreter gets the word as
    // typed and reads the quotes itself.
    const std::string name = unquote(command);
    int k = find_program(proc, name, path);
    if (k == kNotFound) {
        con_printf(m, "xsystem: %s: not found\n", text::shown(command).c_str());
        return -1;
    }

    std::string program;
    std::vector<std::string> argv;
    if (k == kRunInterpreter) {
        std::optional<std::string> comspec = proc.env("COMSPEC");
        program = comspec && !comspec->empty() ? *comspec : kDefaultInterpreter;
        // A built-in name goes as typed; a batch file by the path found, since the
        // interpreter would not find a name with ".bat" added along PATH by itself.
        std::string line = path.empty() ? command : batch_command(program, path);
        if (!arguments.empty()) line += ' ' + arguments;
        argv = {program, kSwitch, line};
    } else {
        program = path;
        argv.push_back(name);
        for (std::string& a : split_arguments(arguments)) argv.push_back(std::move(a));
    }

    // The child shares the screen: what wexla has written must be there first, and the
    // terminal must be in its normal mode for the child.
    m.before_block();
    if (m.console) m.console->suspend();
    int result = proc.run(program, argv, in, out);
    if (m.console) m.console->resume();
    if (result < 0) {
        con_printf(m, "xsystem: %s: can't exec\n", text::shown(program).c_str());
        return -1;
    }
    return result;
}

int run_pipeline(Machine& m, const char* line) {
    if (!m.proc) {
        con_printf(m, "xsystem: no process runner\n");
        return -1;
    }
    ProcessRunner& proc = *m.proc;
    if (m.out) m.out->flush();  // keeps the order of earlier output and the parse messages

    StageList list;  // released on every way out
    int count = parse_command(line, list, *m.err);
    if (count < 0) return -1;

    PipeFiles pipes(proc);  // removed on every way out
    if (count > 1 && !pipes.form()) {
        con_printf(m, "xsystem: can't make temp-file\n");
        return -1;
    }

    int result = 0;
    int i = 0;
    for (Stage* s = list.first(); s != list.end(); s = s->next.get(), ++i) {
        Handle in(proc), out(proc);
        // The opens in their order; the first that fails stops the command line, so nothing
        // after it is created or emptied.
        bool ok = true;
        if (s->pipe_in) ok = in.set(proc.open_read(pipes.name[(i + 1) % 2]));
        if (ok && !s->input_file.empty()) ok = in.set(proc.open_read(unquote(s->input_file)));
        if (ok && !s->output_file.empty()) ok = out.set(proc.open_create(unquote(s->output_file)));
        if (ok && !s->append_file.empty())
            ok = out.set(proc.open_append(unquote(s->append_file)));
        else if (ok && s->pipe_out)  // an output file opened above stays created and empty
            ok = out.set(proc.open_create(pipes.name[i % 2]));
        if (!ok) {
            con_printf(m, "xsystem: can't open temp-file\n");
            return -1;
        }
        result = run_stage(m, s->command, s->arguments, in.fd, out.fd);
    }
    return result;
}

}  // namespace wexla::xsystem
