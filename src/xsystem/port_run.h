// Programs that speak on the port by themselves: portrun, the lrzsz file transfers, and the
// terminal's automatic ZMODEM receive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/machine.h"

namespace wexla::xsystem {

/// Runs the program at path with argv, its standard input and output joined to the port and
/// its standard error on the screen. Received bytes the driver still holds go to the screen
/// (and the capture log) first; first holds bytes taken from the line that belong to the
/// program and go to it ahead of the rest. Nothing of the run passes the receive path, so the
/// capture log records none of it. The console is in its normal mode meanwhile and the
/// interrupt keys reach the program alone. Returns the program's result word as system's,
/// or -1 after a message prefixed with who.
int run_on_port(Machine& m, const std::string& path, const std::vector<std::string>& argv,
                const std::vector<uint8_t>& first, const char* who);

/// The program name searched along PATH (empty elements, meaning the current directory, are
/// passed over); "" when it is nowhere.
std::string find_on_path(Machine& m, const std::string& name);

/// The arguments of a transfer program from the text of file names: none for an empty text;
/// the whole text when it names a file that exists (so a name with blanks needs no quotes);
/// else the text split at blanks outside double quotes.
std::vector<std::string> transfer_names(Machine& m, const std::string& text);

/// Runs the lrzsz program name on the port with the file names of text, or says
/// "<name>: not found; install lrzsz" and returns -1.
int run_transfer(Machine& m, const std::string& name, const std::string& text,
                 const std::vector<uint8_t>& first = {});

/// Watches received bytes for the start of a ZMODEM send ("**", ZDLE, "B00": the sender's
/// ZRQINIT header).
class ZmodemStart {
  public:
    /// Takes the next received byte; true when it completes a start.
    bool feed(uint8_t c);

  private:
    int matched_ = 0;
};

/// With zauto set to 1: the rest of the sender's header and whatever followed it, which the
/// driver holds, goes to rz, which then receives into the current directory. A line ends
/// the run on the screen.
void zauto_receive(Machine& m);

}  // namespace wexla::xsystem
