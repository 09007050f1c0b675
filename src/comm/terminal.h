// The driver's life, the receive steps, the idle wait and the capture log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "comm/comm_state.h"
#include "comm/pump.h"
#include "vm/machine.h"

namespace wexla::comm {

/// Opens the port driver (through m.open_driver, unless a driver is already in m.driver),
/// sets the port defaults and installs the console interrupt handler. Returns 0, or -1 after "ZEP
/// not installed" (prefixed).
int driver_open(Machine& m);
/// How long the close goes on waiting for queued bytes to go out while none does.
constexpr int64_t kDrainStallMs = 10000;
/// Sends what is still queued (drain_send_queue) and releases the driver. True when the user
/// stopped the sending (then the exit code is 3).
bool driver_close(Machine& m);
/// Waits until every byte queued for sending has gone out, the far end has gone, the user
/// stops it (the quit key or SIGINT, or Ctrl+C typed), or stall_ms pass without a byte going
/// out. Bytes received meanwhile are shown and logged. Bytes left behind are said:
/// "<n> queued bytes dropped: <why>" (prefixed). True when the user stopped it.
bool drain_send_queue(Machine& m, int64_t stall_ms = kDrainStallMs);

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
/// Sends bytes to the port, nothing without a driver: the driver first learns the pacing that
/// chardelay and linedelay ask for now, and the session recording sees them. They are on their
/// way to the line at once. When the send queue has outgrown kSendBound, the call waits for
/// the port to take it (the interrupt key still stops the program).
void send_bytes(Machine& m, std::span<const uint8_t> bytes);
/// Sends one byte (the low 8 bits of value), as send_bytes does.
void send_byte(Machine& m, uint16_t value);
/// The send queue a sending word leaves behind at most, about.
constexpr size_t kSendBound = 1 << 20;
/// Sends a break on the line (the session recording sees it).
void send_break(Machine& m);
/// Sends a typed key: mapped by omap, and shown on the screen when localecho is on.
void send_key(Machine& m, uint8_t key);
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
