// Fixed addresses of the data space that scripts can see: buffers, tables, stacks, the arena.
#pragma once

#include "vm/data_space.h"

namespace wexla::layout {

// Buffers and tables named by the bootstrap variables.
constexpr Addr kPrompt = 0x008A;    // 256 bytes, initially ":"
constexpr Addr kLogname = 0x018A;   // 256 bytes, initially empty
constexpr Addr kDictname = 0x028A;  // 256 bytes, initially "wexla.dic"
constexpr Addr kCharmap = 0x039E;   // 256 bytes
constexpr Addr kKeybind = 0x1010;   // 32 bytes

// The fault cell and the two stack depths, three consecutive cells.
constexpr Addr kVmError = 0x0EAC;
constexpr Addr kDataDepth = 0x0EAE;
constexpr Addr kReturnDepth = 0x0EB0;

// The system's own constant texts (below 0x1A16, clear of every region above).
constexpr Addr kVersionText = 0x1040;  // "0.12"
constexpr Addr kRsTypeText = 0x1048;   // "zep"

// Buffers and working cells of the system region (0x1A16 to 0x3EF9).
constexpr Addr kCommandLine = 0x1A16;   // 256 bytes
constexpr Addr kPending = 0x1B16;       // 257 bytes
constexpr Addr kDriverArea4k = 0x1C17;  // 4096 bytes lent to the driver
constexpr Addr kDriverArea2k = 0x2C17;  // 2048 bytes lent to the driver
constexpr Addr kRegB = 0x362C;
constexpr Addr kRegA = 0x362E;
constexpr Addr kInputsLine = 0x37B6;   // 256 bytes
constexpr Addr kArgvToken = 0x38B6;    // 256 bytes
constexpr Addr kEncryptOut = 0x39B6;   // 256 bytes
constexpr Addr kDecryptOut = 0x3AB6;   // 256 bytes
constexpr Addr kSprintBuf = 0x3BB6;    // 33 bytes
constexpr Addr kReceiveLine = 0x3BD7;  // 257 bytes
constexpr Addr kForthLine = 0x3CD8;    // 256 bytes: the line of the nested prompt, forth
// 0x3DD8 to 0x3EF9 holds the setting cells of later words, each group in its own range.
// Exit status and failures (0x3DD8 to 0x3DE7):
constexpr Addr kFailures = 0x3DD8;   // failures: the count of failed activities since start
constexpr Addr kWhereFlag = 0x3DDA;  // where?: not 0 names file, line and token of a failure
constexpr Addr kStrict = 0x3DDC;     // strict: not 0 makes a normal end after a failure exit 4
// The terminal's settings (0x3DE8 to 0x3E07), one cell each; all 0 (off) at start:
constexpr Addr kTimestamps = 0x3DE8;  // stamp per received line: 0 off, 1 to 4 the format
constexpr Addr kHexview = 0x3DEA;     // not 0: received bytes shown in hexadecimal
constexpr Addr kLocalecho = 0x3DEC;   // not 0: typed keys sent to the port are shown
constexpr Addr kImap = 0x3DEE;        // map bits of received text shown and logged
constexpr Addr kOmap = 0x3DF0;        // map bits of typed keys sent
constexpr Addr kChardelay = 0x3DF2;   // milliseconds after each byte sent
constexpr Addr kLinedelay = 0x3DF4;   // milliseconds more after each CR or LF sent
constexpr Addr kLinger = 0x3DF6;      // ms of quiet awaited after the keys ended (500 at start)
// 0x3DF8 to 0x3E07 are kept for further terminal settings.
// File transfer (0x3E08 to 0x3E17):
constexpr Addr kZauto = 0x3E08;  // zauto: 1 starts rz when a ZMODEM send arrives at the terminal
// Sharing the session (0x3E28 to 0x3E37):
constexpr Addr kShareKeys = 0x3E28;  // share-keys: not 0 lets the share's clients type

// The two stacks: 100 cells each, growing upward.
constexpr Addr kReturnStack = 0x3EFA;
constexpr Addr kDataStack = 0x3FC2;
constexpr int kStackCells = 100;

// The dictionary arena.
constexpr Addr kArenaStart = 0x408A;
constexpr Addr kArenaEnd = 0xC08A;  // first byte past the arena; here stays below it

// The line editor's buffers, above the arena.
constexpr Addr kExternalEditBuf = 0xC08A;  // 258 bytes
constexpr Addr kHistory = 0xC1A4;          // 10 slots of 256 bytes
constexpr int kHistorySlots = 10;
constexpr int kHistorySlotSize = 256;

// The environment values that getenv hands out live from here to the end of the space.
constexpr Addr kEnvArea = 0xCBA4;

// Cells of the bootstrap variables (the bodies of their dictionary entries).
constexpr Addr kVarDictname = 0x40A4;
constexpr Addr kVarLogname = 0x40B3;
constexpr Addr kVarPrompt = 0x40C1;
constexpr Addr kVarKeybind = 0x40D0;
constexpr Addr kVarCharmap = 0x40DF;
constexpr Addr kVarConsole = 0x40EE;
constexpr Addr kVarComkey = 0x40FC;
constexpr Addr kVarBase = 0x4108;
constexpr Addr kVarEchomode = 0x4118;
constexpr Addr kVarEditmode = 0x4128;
constexpr Addr kVarTracemode = 0x4139;
constexpr Addr kVarBaud = 0x4145;
constexpr Addr kVarCbaud = 0x4152;
constexpr Addr kVarStopbit = 0x4161;
constexpr Addr kVarParity = 0x416F;
constexpr Addr kVarCharlen = 0x417E;
constexpr Addr kVarFlow = 0x418A;
constexpr Addr kVarDtr = 0x4195;
constexpr Addr kVarRts = 0x41A0;
constexpr Addr kVarUniq = 0x41AD;
constexpr Addr kBottomEntry = 0x41AF;
constexpr Addr kBottomParam = 0x41BF;

}  // namespace wexla::layout
