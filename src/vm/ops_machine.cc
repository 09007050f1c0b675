// Machine services: the data-space segment, software interrupts through a register block, the
// two identification strings, and halt.
#include <algorithm>
#include <string>

#include "platform/console.h"
#include "vm/ops.h"
#include "vm/stack.h"

namespace wexla::vm {

namespace {

/// The segment value that makes DS or ES address the data space.
constexpr int kDataSegment = 0;

/// Cells of the register block.
enum Reg { kAX, kBX, kCX, kDX, kSI, kDI, kDS, kES, kCarry, kFlags, kRegCount };

constexpr uint16_t kCarryFlag = 0x0001;
/// The device information of the console: a character device (bit 7) that is the console's
/// input (bit 0) and output (bit 1).
constexpr uint16_t kConsoleDevice = 0x0083;

/// Day of the week, 0 Sunday to 6 Saturday, of a Gregorian date.
int weekday(int year, int month, int day) {
    static constexpr int kMonthOffset[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 1 || month > 12) return 0;
    if (month < 3) year -= 1;
    int w = (year + year / 4 - year / 100 + year / 400 + kMonthOffset[month - 1] + day) % 7;
    return w < 0 ? w + 7 : w;
}

uint16_t word(uint8_t high, uint8_t low) { return static_cast<uint16_t>(high << 8 | low); }
uint8_t high_byte(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
uint8_t low_byte(uint16_t v) { return static_cast<uint8_t>(v); }

/// The DOS services of interrupt 21h that make sense here; returns false (unsupported) for
/// every other function.
bool dos_call(Machine& m, uint16_t* r) {
    uint8_t function = high_byte(r[kAX]);
    switch (function) {
        case 0x02:  // write the character in DL
            m.out->put(static_cast<char>(low_byte(r[kDX])));
            r[kAX] = word(function, low_byte(r[kDX]));
            return true;
        case 0x09: {                                   // write the "$"-ended string at DS:DX
            if (r[kDS] != kDataSegment) return false;  // not the data space: nothing to reach
            std::string text;
            for (uint32_t a = r[kDX]; a < DataSpace::kSize; ++a) {
                uint8_t c = m.ds.byte(static_cast<Addr>(a));
                if (c == '$') break;
                text += static_cast<char>(c);
            }
            m.out->write(text);
            r[kAX] = word(function, '$');
            return true;
        }
        case 0x2A: {  // get date: CX year, DH month, DL day, AL day of the week
            LocalTime t = m.clock ? m.clock->local_time() : LocalTime{};
            r[kCX] = static_cast<uint16_t>(t.year);
            r[kDX] = word(static_cast<uint8_t>(t.month), static_cast<uint8_t>(t.day));
            r[kAX] = word(function, static_cast<uint8_t>(weekday(t.year, t.month, t.day)));
            return true;
        }
        case 0x2C: {  // get time: CH hour, CL minute, DH second, DL hundredths
            LocalTime t = m.clock ? m.clock->local_time() : LocalTime{};
            // The clock gives whole seconds only; the hundredths are reported as 0.
            r[kCX] = word(static_cast<uint8_t>(t.hour), static_cast<uint8_t>(t.minute));
            r[kDX] = word(static_cast<uint8_t>(t.second), 0);
            return true;
        }
        case 0x30:  // get version: AL major, AH minor; BX and CX (OEM and serial) 0
            r[kAX] = word(0, 5);
            r[kBX] = 0;
            r[kCX] = 0;
            return true;
        case 0x40: {  // write CX bytes at DS:DX to handle BX: 1 the screen, 2 the messages
            Output* to = r[kBX] == 1 ? m.out : r[kBX] == 2 ? m.err : nullptr;
            if (r[kDS] != kDataSegment || !to) return false;
            uint32_t n = std::min<uint32_t>(r[kCX], DataSpace::kSize - r[kDX]);
            std::string text;
            for (uint32_t i = 0; i < n; ++i)
                text += static_cast<char>(m.ds.byte(static_cast<Addr>(r[kDX] + i)));
            to->write(text);
            r[kAX] = static_cast<uint16_t>(n);
            return true;
        }
        case 0x44: {  // device information (AL 0) of handle BX: 0 the keys, 1 the screen, 2 the
                      // messages
            if (low_byte(r[kAX]) != 0 || r[kBX] > 2) return false;
            bool terminal = r[kBX] == 0   ? m.console && m.console->is_terminal()
                            : r[kBX] == 1 ? m.out && m.out->is_terminal()
                                          : m.err && m.err->is_terminal();
            // A terminal is the console device: a character device, console input and
            // output; anything else reads as a file on the first drive.
            r[kDX] = terminal ? kConsoleDevice : 0;
            r[kAX] = r[kDX];
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

int op_seg_ds(Machine& m, Addr&) {
    data_push(m, kDataSegment);
    return 0;
}

int op_int86x(Machine& m, Addr&) {
    Addr block = static_cast<Addr>(data_pop(m));
    int number = data_pop(m) & 0xFF;
    if (vm_error(m)) return 0;  // no block was given: touch nothing, the checkpoint reports
    uint16_t r[kRegCount];
    for (int i = 0; i < kES + 1; ++i) r[i] = m.ds.ucell(static_cast<Addr>(block + 2 * i));
    bool ok = number == 0x21 && dos_call(m, r);
    if (!ok) r[kAX] = 1;  // function not supported
    r[kCarry] = ok ? 0 : 1;
    r[kFlags] = ok ? 0 : kCarryFlag;
    for (int i = 0; i < kRegCount; ++i) m.ds.set_cell(static_cast<Addr>(block + 2 * i), r[i]);
    return 0;
}

int op_version(Machine& m, Addr&) {
    data_push(m, static_cast<Cell>(layout::kVersionText));
    return 0;
}

int op_rs_type(Machine& m, Addr&) {
    data_push(m, static_cast<Cell>(layout::kRsTypeText));
    return 0;
}

// Ends every run and interpretation as bye does; start-up then ends the program with the
// status. Once the program is ending (a halt in deinit), the first status stands.
int op_halt(Machine& m, Addr&) {
    if (m.halt_status < 0) m.halt_status = m.reg_a() & 0xFF;
    return kRcBye;
}

}  // namespace wexla::vm
