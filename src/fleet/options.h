// The command line of wexla-fleet.
#pragma once

#include <string>
#include <vector>

namespace wexla::fleet {

struct Options {
    int jobs = 32;
    long timeout_ms = 0;  // 0: no limit
    std::string out_dir = "fleet-out";
    std::string junit;  // "" : none
    bool tap = false;
    bool list = false;                 // show the ports as read, run nothing
    std::vector<std::string> ser2net;  // ser2net configuration files, in order
    std::string host;                  // replaces the hosts of the ser2net accepters
    std::string ports;                 // the ports file, "-" for standard input, "" for none
    std::string wexla;                 // the program each run starts; "" : the default
    std::vector<std::string> words;    // after --
    bool help = false, version = false;
};

/// Reads the arguments (without the program's name). False with *error one line for a
/// command line that cannot be run.
bool parse_options(const std::vector<std::string>& args, Options* o, std::string* error);

/// The text of --help.
std::string help_text();

}  // namespace wexla::fleet
