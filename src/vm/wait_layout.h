// The layout of the wait record that follows a wait instruction, and the markers of the
// compile-time records on the return stack.
#pragma once

namespace wexla::vm {

// Offsets from the wait cell, the record's first byte. Multi-byte fields are little-endian.
constexpr int kWaitCell = 0;     ///< 16 bits: handle of the pattern trie, 0 when none
constexpr int kWaitTimeout = 2;  ///< 32 bits signed: seconds, 0 for no time-out
constexpr int kWaitTimeoutTarget = 6;
constexpr int kWaitKeyTarget = 8;   ///< 0 when there is no key case
constexpr int kWaitCaseCount = 10;  ///< 8 bits: n, 0 to kMaxWaitCases
constexpr int kMaxWaitCases = 20;
/// Offset of case k's target.
constexpr int wait_case_target(int k) { return 11 + 4 * k; }
/// Offset of the address of case k's pattern cell.
constexpr int wait_case_pattern(int k) { return 13 + 4 * k; }

/// The wait table is the record without its wait cell: 9 + 4n bytes.
constexpr int kWaitTableOffset = 2;
constexpr int wait_table_size(int n) { return 9 + 4 * n; }
constexpr int kMaxWaitTableSize = wait_table_size(kMaxWaitCases);  // 89
/// A whole record: the wait cell and the table.
constexpr int wait_record_size(int n) { return kWaitTableOffset + wait_table_size(n); }
/// The wait-hangup instruction has, right after its record, the address at which execution
/// goes on when the far end has gone: 2 bytes.
constexpr int kHangupTargetSize = 2;
/// The wait-re instruction has, right after its record, the hangup target (0 for none) and
/// then 4 bytes, little-endian, whose bit k is set when case k is a regular expression.
constexpr int kRegexBitsSize = 4;

// Markers that close the compile-time records on the return stack.
constexpr int kSwitchMarker = -1;   ///< after switch's two operand slots
constexpr int kCaseMarker = -2;     ///< after jump slot, target, pattern-cell address
constexpr int kTimeoutMarker = -3;  ///< after jump slot, target, seconds
constexpr int kKbhitMarker = -4;    ///< after jump slot, target
constexpr int kHangupMarker = -5;   ///< after jump slot, target
constexpr int kCaseReMarker = -6;   ///< as a case record, for a regex case

}  // namespace wexla::vm
