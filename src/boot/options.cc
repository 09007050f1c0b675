// Option parsing: each letter takes effect in the order met.
#include "boot/options.h"

#include "boot/startup_file.h"
#include "vm/messages.h"

namespace wexla::boot {

// A const at namespace scope is private to its source file unless declared extern first; the
// declarations in options.h give these strings external linkage.
const char kUsageLine[] = "usage: wexla [-dhV] [-D <dict-name>] [-eE] [<word>...]\n";
const char kOptionList[] =
    "  -d   ignore dumped-dictionary\n"
    "  -D   dictionary name\n"
    "  -e   exec\n"
    "  -E   exec before reading def-file\n"
    "  -h   help\n"
    "  -V   print version\n";
const char kVersionLine[] = "wexla ver0.12(zep) Apr-09-1995\n";
// WEXLA_DATADIR and WEXLA_DOCDIR are joined to their neighbours at compile time, so both must be
// defined as string literals.
const char kHelpMore[] =
    "  --help      this help, exit status 0\n"
    "  --version   print version, exit status 0\n"
    "  --strict    exit status 4 when something failed and no halt chose the status\n"
    "\n"
    "Environment:\n"
    "  WEXLA_PORT  the port: a device path (/dev/ttyUSB0, /dev/serial/by-id/...),\n"
    "              a device name alone (ttyUSB0 for /dev/ttyUSB0), exec:COMMAND (the\n"
    "              command on a pty of its own), tcp:HOST:PORT (raw TCP),\n"
    "              telnet:HOST:PORT (telnet with RFC 2217 port control),\n"
    "              unix:PATH (a Unix-domain stream socket, a shared session),\n"
    "              stdio: (wexla's own standard input and output), or\n"
    "              replay:FILE (the far end of a session that record wrote)\n"
    "  WEXLA       a directory searched for kernel.def, wexla.def and wexla.dic\n"
    "  HOME, ETC   searched after WEXLA, before " WEXLA_DATADIR
    "\n"
    "  COMSPEC     the command interpreter of system (else /bin/sh)\n"
    "  TMP         where system makes its pipe files (else the current directory)\n"
    "\n"
    "The manual: man wexla; the guide and the list of words: " WEXLA_DOCDIR
    "/guide.md and words.md.\n"
    "The word ports (wexla -E ports bye) lists the serial ports present.\n";

namespace {

int usage(Machine& m, int code) {
    m.out->write(kUsageLine);
    return code;
}

}  // namespace

// Both loops share i: the first stops at the first exec word, the second collects from there.
// m.out and m.err must be set before the call.
int parse_options(Machine& m, int argc, char** argv, Options* opts) {
    int i = 1;
    for (; i < argc; ++i) {
        const char* arg = argv[i];
        // An empty argument also ends the options and becomes an exec word; a lone "-" has no
        // letters and is skipped.
        if (arg[0] != '-') break;  // the exec words begin here
        // The two long options of a GNU program, and --strict; any other "--" argument stays
        // an unknown letter, as before.
        if (std::string_view(arg) == "--help") {
            m.out->write(kUsageLine);
            m.out->write(kOptionList);
            m.out->write(kHelpMore);
            return 0;
        }
        if (std::string_view(arg) == "--version") {
            m.out->write(kVersionLine);
            return 0;
        }
        // Must be tested before the letter loop, where the second "-" would count as an unknown
        // letter and end with 1.
        if (std::string_view(arg) == "--strict") {
            opts->strict = true;
            continue;
        }
        // A break inside the switch leaves only the switch, so these flags are what stop the
        // letter loop.
        bool words_follow = false;  // -e or -E: every later argument is an exec word
        bool arg_done = false;      // -D: the rest of this argument is ignored
        for (const char* p = arg + 1; *p && !words_follow && !arg_done; ++p) {
            switch (*p) {
                case 'd':
                    opts->ignore_image = true;
                    break;
                case 'D':
                    if (i + 1 >= argc) {
                        err_printf(m, "-D: missing operand\n");
                        return usage(m, 1);
                    }
                    // The dictname buffer holds 255 bytes and its NUL; a longer name would
                    // be cut to another file's name, so it is refused.
                    if (std::string_view(argv[i + 1]).size() > kMaxPath) {
                        err_printf(m, "-D: dictionary name too long\n");
                        return usage(m, 1);
                    }
                    // The operand is always the next argument: "-dDx my.dic" sets ignore_image,
                    // skips the x and takes my.dic. The increment keeps the outer loop from
                    // reading the operand as an option; a later -D replaces the name.
                    opts->dictname = argv[++i];
                    opts->have_dictname = true;
                    arg_done = true;
                    break;
                case 'e':
                case 'E':
                    opts->exec_early = *p == 'E';
                    words_follow = true;
                    break;
                case 'h':
                case '?':
                    m.out->write(kUsageLine);
                    m.out->write(kOptionList);
                    return 2;
                case 'V':
                    m.out->write(kVersionLine);
                    return 2;
                default:
                    return usage(m, 1);
            }
        }
        if (words_follow) {
            // The break skips the loop's own increment, so i is moved past the -e argument here.
            // With "wexla -d -e ports bye" i goes from 2 to 3 and the words are ports and bye.
            ++i;
            break;
        }
    }
    // Words are taken as they stand, even those that begin with "-".
    for (; i < argc; ++i) opts->words.emplace_back(argv[i]);
    return -1;
}

}  // namespace wexla::boot
