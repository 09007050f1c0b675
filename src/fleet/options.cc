// Options of wexla-fleet: short and long forms, values joined with = or given apart.
#include "fleet/options.h"

#include <cstdlib>

namespace wexla::fleet {

namespace {

// Takes digits only: no sign, space or point. Both bounds are included, and *out is to be used
// only after true, since an out-of-range number is stored too.
bool whole_number(const std::string& s, long low, long high, long* out) {
    // Nine digits are at most 999999999, which fits a long of 32 bits, so atol cannot overflow.
    if (s.empty() || s.size() > 9) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    *out = std::atol(s.c_str());
    return *out >= low && *out <= high;
}

// Seconds with at most three decimals, more than 0.
bool seconds_value(const std::string& s, long* ms) {
    // Works on the two sides of the point as whole numbers, so no rounding of a double comes in.
    // Without a point the whole string is the first side.
    size_t dot = s.find('.');
    std::string whole = s.substr(0, dot), part = dot == std::string::npos ? "" : s.substr(dot + 1);
    long w = 0, p = 0;
    // Refuses "" and "."; ".5" goes on with a whole part of 0.
    if (whole.empty() && part.empty()) return false;
    if (!whole.empty() && !whole_number(whole, 0, 10000000, &w)) return false;
    // A point needs one to three digits after it, so "5." and "1.2345" are refused.
    if (dot != std::string::npos &&
        (part.empty() || part.size() > 3 || !whole_number(part, 0, 999, &p)))
        return false;
    // Scales the decimals to thousandths by their number of digits: "5" becomes 500, "25" becomes
    // 250 and "005" stays 5. So "2.5" gives 2 * 1000 + 500 = 2500.
    for (size_t n = part.size(); n < 3; ++n) p *= 10;
    *ms = w * 1000 + p;
    // Zero is refused because a timeout_ms of 0 means no limit, which is had by leaving the option
    // out.
    return *ms > 0;
}

}  // namespace

// Goes through the options up to the first --, takes the rest as words, then checks what only the
// whole line can show. The first problem found is the one reported. *o is filled in as the reading
// goes, so after false it may be partly set.
bool parse_options(const std::vector<std::string>& args, Options* o, std::string* error) {
    std::vector<std::string> positional;
    size_t i = 0;
    bool seen_dashes = false;
    for (; i < args.size(); ++i) {
        std::string a = args[i];
        if (a == "--") {
            seen_dashes = true;
            // Steps past the -- so that i is the index of the first word.
            ++i;
            break;
        }
        if (a == "-h" || a == "--help") {
            o->help = true;
            // Returns at once, so help is shown even if later arguments are wrong; the caller must
            // look at help and version before anything else.
            return true;
        }
        if (a == "-V" || a == "--version") {
            o->version = true;
            return true;
        }
        if (a == "--tap") {
            o->tap = true;
            continue;
        }
        if (a == "--list") {
            o->list = true;
            continue;
        }
        // A lone "-" is a ports file, standard input, and not an option. Positionals are collected
        // here and counted after the loop.
        if (a.size() < 2 || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        std::string name = a, value;
        bool joined = false;
        // Splits at the first =, so --out=a=b gives the value a=b. A flag joined to a value, such
        // as --tap=x, missed the exact matches above and ends as an unknown option.
        if (a.rfind("--", 0) == 0 && a.find('=') != std::string::npos) {
            name = a.substr(0, a.find('='));
            value = a.substr(a.find('=') + 1);
            joined = true;
        } else if (a.rfind("-j", 0) == 0 && a.size() > 2) {
            name = "-j";
            value = a.substr(2);
            joined = true;
        }
        // A new option with a value needs an entry here as well as a branch below: without the
        // entry it is unknown, without the branch its value is dropped.
        static const char* const kWithValue[] = {"-j",      "--jobs",    "--timeout", "--out",
                                                 "--junit", "--ser2net", "--host",    "--wexla"};
        bool known = false;
        for (const char* k : kWithValue) known = known || name == k;
        if (!known) {
            *error = "unknown option " + a;
            return false;
        }
        if (!joined) {
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            // Takes the next argument whatever it looks like, so "--timeout -3" is refused for its
            // value and not as an unknown option -3.
            value = args[++i];
        }
        // The numeric options come before the test for an empty value, so "--jobs=" gets the
        // message with the range. The name in the message is the form the user typed.
        if (name == "-j" || name == "--jobs") {
            long n;
            if (!whole_number(value, 1, 10000, &n)) {
                *error = name + " takes a number from 1 to 10000, not \"" + value + "\"";
                return false;
            }
            o->jobs = static_cast<int>(n);
        } else if (name == "--timeout") {
            if (!seconds_value(value, &o->timeout_ms)) {
                *error = "--timeout takes seconds (more than 0), not \"" + value + "\"";
                return false;
            }
        } else if (value.empty()) {
            *error = name + " needs a value";
            return false;
        } else if (name == "--out") {
            o->out_dir = value;
        } else if (name == "--junit") {
            o->junit = value;
        } else if (name == "--ser2net") {
            // Adds to the list where the other options overwrite: the last --out counts, but every
            // --ser2net file is kept, in order.
            o->ser2net.push_back(value);
        } else if (name == "--host") {
            o->host = value;
        } else if (name == "--wexla") {
            o->wexla = value;
        }
    }
    // Told apart from the check below so that a forgotten -- and a -- with nothing after it get
    // their own messages. --list runs nothing and needs neither.
    if (!seen_dashes && !o->list) {
        *error = "no words to run: give them after --";
        return false;
    }
    // Without a -- the loop ended with i at args.size(), so the range is empty.
    o->words.assign(args.begin() + static_cast<long>(i), args.end());
    if (o->words.empty() && !o->list) {
        *error = "no words to run after --";
        return false;
    }
    if (positional.size() > 1) {
        *error = "one ports file only, not " + positional[0] + " and " + positional[1];
        return false;
    }
    if (!positional.empty()) o->ports = positional[0];
    // Either source of ports is enough, and both may be given together. This holds for --list too.
    if (o->ports.empty() && o->ser2net.empty()) {
        *error = "no ports: give a ports file (or -) or --ser2net FILE";
        return false;
    }
    // A host would have no effect on a plain ports file, so it is refused and not silently
    // ignored.
    if (!o->host.empty() && o->ser2net.empty()) {
        *error = "--host is for the accepters of --ser2net files";
        return false;
    }
    return true;
}

// The defaults and times are written out by hand here, so they must be kept in step with Options
// (32, fleet-out) and with kGraceMs in main.cc (5 s).
std::string help_text() {
    return "Usage: wexla-fleet [OPTION]... PORTS -- WORDS...\n"
           "       wexla-fleet [OPTION]... --ser2net FILE -- WORDS...\n"
           "       wexla-fleet --list [--ser2net FILE]... [PORTS]\n"
           "Runs wexla --strict WORDS on every port of PORTS at once and reports how each went.\n"
           "\n"
           "PORTS is a file (or - for standard input) with one port a line:\n"
           "  NAME PORT [KEY=VALUE]...   (PORT as WEXLA_PORT takes it, # begins a comment)\n"
           "Each run gets WEXLA_PORT, WEXLA_FLEET_NAME=NAME and the KEY=VALUEs in its\n"
           "environment, standard input from /dev/null, and runs in DIR/NAME/, where its\n"
           "screen and messages go to output.txt (name files in WORDS by absolute path).\n"
           "\n"
           "  -j, --jobs N        at most N runs at once (default 32)\n"
           "      --timeout S     end a run after S seconds: SIGTERM, SIGKILL 5 s later\n"
           "      --out DIR       the runs' directories go in DIR (default fleet-out)\n"
           "      --junit FILE    write a JUnit XML report to FILE\n"
           "      --tap           TAP (version 13) on standard output instead of the table\n"
           "      --ser2net FILE  the ports of a ser2net YAML configuration (may be repeated)\n"
           "      --host HOST     the host of the --ser2net accepters\n"
           "      --list          show the ports as a ports file and exit, running nothing\n"
           "      --wexla PROGRAM the program to run (default: the wexla beside this one,\n"
           "                      else wexla in PATH)\n"
           "  -h, --help          show this help and exit\n"
           "  -V, --version       show the version and exit\n"
           "\n"
           "Exit status: 0 all passed, 1 some failed or timed out, 2 bad usage or ports,\n"
           "130 interrupted.\n";
}

}  // namespace wexla::fleet
