// The received side around the pump: the pending text, where received text leaves for the
// screen, the log and the share, the far end's notices, the status line, idle waiting and the
// capture log's life.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "comm/comm_state.h"
#include "comm/pump.h"
#include "vm/machine.h"

namespace wexla::comm {

/// Takes n received bytes the driver holds no more (they were taken from the line earlier),
/// exactly as the pump takes what it is lent: charmap, the pending text and its pieces.
void receive_given(Machine& m, const uint8_t* data, int n);
/// Writes the pending received text to the screen and the capture log now. Done when a wait
/// or a receive hands its result to the script and before the log closes, so that the text a
/// script reacted to is shown before what the script writes, and is never lost.
void flush_pending(Machine& m);
/// Where received text leaves for the user: n bytes of a piece to the screen (when console
/// is on) and to the capture log (when it is open; a failed log write is reported and closes
/// the log). Every piece of received text passes here, once.
void write_received(Machine& m, const char* text, size_t n);
/// A received byte that charmap drops: no part of the text or the log, but hexview shows it
/// on the screen all the same.
void write_dropped(Machine& m, uint8_t c);
/// Hands to the kernel what waits in memory for it: the port's send queue, the screen's
/// buffer and the capture log's (a failed log write is reported and closes the log). Done
/// whenever the program would block, and before it ends. The pending text is not touched:
/// it goes out by its own rules.
void flush_output(Machine& m);
/// Shows one line the driver reports of its own (far end gone, back again): first the
/// pending received text, so that every byte received before the event is on the screen and
/// in the log above it; then, when the screen's last byte is no line end, a line end; then
/// the line with the program-name prefix.
void port_notice(Machine& m, const std::string& line);
/// Writes the status line (after reading the port settings from the driver).
void status_line(Machine& m);

/// A deadline that never comes.
constexpr int64_t kNoDeadline = INT64_MAX;

/// Blocks until the port (and, when keys is true, the keyboard) may have something, or
/// until deadline_ms on the monotonic clock or the driver's own timer comes. Then runs the
/// interrupt handler if a signal came. With share_keys (the terminal loop, which takes what
/// the share's clients typed), keys they typed that are waiting end it at once.
void idle_wait(Machine& m, int64_t deadline_ms, bool keys, bool share_keys = false);

/// Writes out the pending text, then closes the capture log if it is open (shutdown,
/// around system).
void close_log(Machine& m);
/// Opens the file in logname for appending again; empties logname when that fails.
void reopen_log(Machine& m);

}  // namespace wexla::comm
