// Keys for the line editor: raw bytes, with the terminal's escape sequences for the arrow,
// Home, End and Delete keys turned into edit functions.
//
// Recognised sequences (CSI is ESC [, SS3 is ESC O):
//   CSI A, SS3 A  up     -> 9 (recall the previous line)
//   CSI B, SS3 B  down   -> 10 (recall the next line)
//   CSI C, SS3 C  right  -> 2
//   CSI D, SS3 D  left   -> 1
//   CSI H, SS3 H, CSI 1 ~, CSI 7 ~  Home -> 5
//   CSI F, SS3 F, CSI 4 ~, CSI 8 ~  End  -> 6
//   CSI 3 ~       Delete -> 3
// An Escape that no '[' or 'O' follows within kEscapeWaitMs is an ordinary byte (27); the
// byte that followed it, if any, is the next key. Any other complete sequence (function keys,
// modified arrows), one cut short (nothing more within kEscapeWaitMs, or a byte that cannot
// belong to it) and one longer than kMaxSequence bytes is reported as kUnknown: the editor
// rings the bell, and the bytes read for it are gone. A byte that broke a sequence is the
// next key.
//
// The byte 127 (what the Backspace key of a Linux terminal sends) is delivered as 8, the code
// of Backspace on the PC keyboard, so it deletes through the key-binding table and is the stop
// key 8 of the command line.
#pragma once

#include "vm/machine.h"

namespace wexla::console {

/// How long the bytes of one escape sequence may lie apart.
constexpr int kEscapeWaitMs = 40;
/// Most bytes after ESC [ that one sequence may have.
constexpr int kMaxSequence = 16;

struct Key {
    enum Kind { kByte, kFunction, kUnknown, kEnd } kind;
    int value;  ///< the byte (kByte) or the edit function (kFunction)
};

/// Reads keys through m.console, one sequence at a time.
class KeyInput {
  public:
    explicit KeyInput(Machine& m) : m_(m) {}
    /// The next key; waits for it. kEnd once the keyboard has ended.
    Key next();

  private:
    int take();       // a key, waiting: pushed-back byte first
    int take_soon();  // a key that comes within kEscapeWaitMs, or -1
    Key csi();
    Key ss3();

    Machine& m_;
    int pending_ = -1;
};

}  // namespace wexla::console
