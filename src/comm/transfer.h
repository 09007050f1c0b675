// Programs that speak on the port by themselves: portrun, the lrzsz file transfers, and the
// terminal's automatic ZMODEM receive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"
#include "vm/machine.h"

namespace wexla::comm {

/// Runs the program at path with argv, its standard input and output joined to the port and
/// its standard error on the screen. Received bytes the driver still holds go to the screen
/// (and the capture log) first; first holds bytes taken from the line that belong to the
/// program and go to it ahead of the rest. Nothing of the run passes the receive path, so the
/// capture log records none of it. The console is in its normal mode meanwhile and the
/// interrupt keys reach the program alone. Returns the program's result word as system's,
/// or -1 after a message prefixed with who.
int run_on_port(Machine& m, const std::string& path, const std::vector<std::string>& argv,
                const std::vector<uint8_t>& first, const char* who);
/// As above with the run's first bytes and trial in run, where the run's end is told too.
/// A program ended because the far end had gone is said: "<who>: ended, the far end is gone".
int run_on_port(Machine& m, const std::string& path, const std::vector<std::string>& argv,
                LineRun& run, const char* who);

/// The program name searched along PATH (empty elements, meaning the current directory, are
/// passed over); "" when it is nowhere.
std::string find_on_path(Machine& m, const std::string& name);

/// The arguments of a transfer program from the text of file names: none for an empty text;
/// the whole text when it names a file that exists (so a name with blanks needs no quotes);
/// else the text split at blanks outside double quotes.
std::vector<std::string> transfer_names(Machine& m, const std::string& text);

/// Runs the lrzsz program name on the port with the file names of text, or says
/// "<name>: not found; install lrzsz" and returns -1.
int run_transfer(Machine& m, const std::string& name, const std::string& text, LineRun& run);
int run_transfer(Machine& m, const std::string& name, const std::string& text);

/// Reads ZMODEM hex headers out of a byte stream: "**", ZDLE, "B", then as 14 hex digits the
/// frame type, four flag bytes and the CRC-16 of those five bytes.
class ZmodemHexHeader {
  public:
    /// Takes the next byte; the frame type when it completes a header whose check is right,
    /// else -1.
    int feed(uint8_t c);

  private:
    int at_ = 0;
    uint8_t bytes_[7] = {};
};

/// Watches received bytes for a sender's whole ZMODEM request to receive: a hex header of
/// frame type 00 (ZRQINIT). Quoting its first bytes starts nothing.
class ZmodemStart {
  public:
    /// Takes the next received byte; true when it completes a request.
    bool feed(uint8_t c) { return header_.feed(c) == 0; }

  private:
    ZmodemHexHeader header_;
};

/// Watches what a receiver is given for the end of the sender's session: its hex header
/// ZFIN, then the "OO" (over and out) that is the sender's last word. What follows is the far
/// end's again (a shell's prompt), not the receiver's to swallow.
class ZmodemEnd {
  public:
    /// Takes the next bytes; true when the session's last byte is among them, with *taken
    /// the number of them up to and including it.
    bool feed(const uint8_t* data, size_t n, size_t* taken);

  private:
    ZmodemHexHeader header_;
    bool finished_ = false;  ///< the sender's ZFIN has come
    int oh_ = 0;             ///< 'O's in a row since
};

/// Watches what follows for the start of any ZMODEM header ('*', ZDLE, then 'A', 'B' or
/// 'C'): the sign that a sender answers the receiver.
class ZmodemHeaderSeen {
  public:
    /// Takes the next bytes; true once a header start is among what was fed.
    bool feed(const uint8_t* data, size_t n);

  private:
    uint8_t before_ = 0, last_ = 0;
};

/// With zauto set to 1, after a whole request: whatever followed it, which the driver holds,
/// goes to rz, which then receives into the current directory; a line ends the run on the
/// screen. rz is given nothing past the sender's last word, so what the far end sends next
/// reaches the screen. When the sender does not answer rz within a few seconds, rz is ended, that
/// is said
/// ("rz: no transfer followed"), and every byte it was given goes to the screen and the
/// capture log, in order, ahead of the rest.
void zauto_receive(Machine& m);

}  // namespace wexla::comm
