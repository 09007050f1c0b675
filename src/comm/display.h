// What received text becomes on the screen and in the capture log when the terminal's
// settings ask for more than the bytes as they came: line ends mapped (imap), a time stamp
// before each line (timestamps), the bytes in hexadecimal (hexview). With every setting 0 none
// of this runs and the text goes out unchanged.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "comm/send.h"
#include "platform/clock.h"
#include "vm/machine.h"

namespace wexla::comm {

/// The stamp of a line, with its trailing space: mode 1 "HH:MM:SS.mmm " (when, local time of
/// day), 2 and 3 "+SSSS.mmm " (elapsed_ms: since the start, since the previous line; more
/// digits when the seconds need them), 4 "YYYY-MM-DDTHH:MM:SS.mmm " (when). Any other mode:
/// no stamp ("").
std::string format_stamp(int mode, const LocalTime& when, int64_t elapsed_ms);

/// The state of the received text's display between pieces.
struct DisplayState {
    bool line_start = true;  ///< the next text byte begins a line (after an LF, and at start)
    int hex_column = 0;      ///< bytes on the current hexadecimal line
    int64_t start_ms = 0;    ///< monotonic time the terminal started (driver open)
    int64_t prev_text = -1;  ///< arrival of the previous text line's first byte, -1: none yet
    int64_t prev_hex = -1;   ///< the same for the hexadecimal lines
    /// The time of the last stamp made, of either view: no line is stamped earlier.
    int64_t last_stamp_ms = INT64_MIN;
    /// When the bytes of the pending text were taken from the port: each entry holds the
    /// offset of a run's first byte and its time. Kept only while timestamps is on.
    struct Arrival {
        int offset;
        int64_t ms;
    };
    std::vector<Arrival> arrivals;
    std::string screen, log;  ///< what one piece becomes, reused
};

/// True when timestamps, hexview or imap ask for the display to change received text, or a
/// hexadecimal line is still to be ended.
bool display_active(Machine& m);
/// Notes that the pending text's byte at offset, and those after it up to the next note,
/// were taken from the port now. Does nothing unless timestamps is on.
void note_arrival(Machine& m, int offset);
/// Turns one piece of received text (the kept bytes, as the pending text held them) into
/// what the screen and the capture log receive, in s.screen and s.log: the log gets the
/// mapped text with its stamps; the screen gets the same, or in hexview the bytes as they
/// came in hexadecimal, sixteen to a line, each line stamped. Clears the arrivals.
void display_piece(Machine& m, const uint8_t* piece, int n);
/// A byte that charmap drops from the text: in hexview it still shows, as every byte that
/// came; s.screen gets it (stamped when it begins a line), s.log nothing.
void display_dropped(Machine& m, uint8_t c);
/// The machine's display state.
DisplayState& display_state(Machine& m);

}  // namespace wexla::comm
