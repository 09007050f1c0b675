// The ports of a fleet: what each run is given, read from a ports file, and the checks every
// list must pass before anything runs.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace wexla::fleet {

/// One port of the fleet: its name (also the name of its run's directory), the value its run
/// gets as WEXLA_PORT, the extra environment of its run, and where it was read ("FILE:LINE").
struct Port {
    std::string name;
    std::string port;
    std::vector<std::pair<std::string, std::string>> env;
    std::string origin;
};

/// Reads a ports file: one port a line, NAME PORT [KEY=VALUE ...]; words are separated by
/// blanks, a word may be quoted with '...' (taken as it is) or "..." (where \" and \\ stand
/// for " and \); a word that begins with # starts a comment that runs to the end of the line.
/// The ports are appended to *out. On a bad line: false, *error "FILE:LINE: why".
bool read_ports_file(const std::string& text, const std::string& file, std::vector<Port>* out,
                     std::string* error);

/// Why name cannot name a port ("" when it can): it becomes a directory name, so it is made of
/// letters, digits, '.', '_', '-' and '@' alone, does not begin with '.' or '-', and is at
/// most 100 bytes.
std::string bad_name(const std::string& name);

/// Why key cannot be set in a run's environment ("" when it can): a name of letters, digits
/// and '_' not beginning with a digit, and none of the variables the fleet sets itself.
std::string bad_key(const std::string& key);

/// The line of a ports file that gives p (words quoted where they need it), without "\n".
std::string ports_line(const Port& p);

/// The checks across a whole list: at least one port, and no name twice. On a fault: false,
/// *error naming the port's origin and why.
bool check_ports(const std::vector<Port>& ports, std::string* error);

}  // namespace wexla::fleet
