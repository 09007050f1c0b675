// Sending: bytes to the port with their pacing and the bound on the queue, breaks, typed keys
// with their map (omap) and echo, and the line-end map that imap shares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vm/machine.h"

namespace wexla::comm {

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
/// Bits of imap and omap.
enum MapBit : int {
    kMapCrCrlf = 1,   ///< CR becomes CR LF
    kMapLfCrlf = 2,   ///< LF becomes CR LF
    kMapDropCr = 4,   ///< CR is dropped
    kMapDropLf = 8,   ///< LF is dropped
    kMapCrLf = 16,    ///< CR becomes LF
    kMapLfCr = 32,    ///< LF becomes CR
    kMapDelBs = 64,   ///< DEL becomes BS (omap only)
    kMapBsDel = 128,  ///< BS becomes DEL (omap only)
};

/// Maps one byte by the bits: writes 0, 1 or 2 bytes to out and returns their count. A byte
/// is mapped once (what a map makes is not mapped again); where bits disagree, dropping
/// wins over CR LF, and CR LF over the single byte. The DEL and BS bits apply only when
/// keys is true (omap).
int map_byte(int bits, uint8_t c, bool keys, uint8_t out[2]);

}  // namespace wexla::comm
