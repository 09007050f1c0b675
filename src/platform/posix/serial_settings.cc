// Line codes to and from termios: data bits, stop bits, parity, flow control and speeds.
#include "platform/posix/serial_settings.h"

#include <iterator>

namespace wexla::posix {

namespace {

// Pairs a rate in bit/s with its termios constant. On Linux the constant is an encoded value, not
// the rate itself, so both lookups below scan this pairing.
struct Speed {
    uint32_t rate;
    speed_t code;
};

constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

}  // namespace

void make_raw_line(termios& t) {
    // cfmakeraw also sets CS8 and turns parity and IXON off, so this has to run before
    // apply_line_codes, not after it.
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // One byte ends a read; with O_NONBLOCK an empty line then gives EAGAIN, so an end of
    // file can only mean a hang-up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

void apply_line_codes(termios& t, const LineSettings& b) {
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    uint16_t charlen = b.data_bits, stopbit = b.stop_code, parity = b.parity, flow = b.flow;
    // The size is a two-bit field and is cleared first: CS6 ORed onto CS7 would give CS8. A code
    // of 7 picks kSizes[2], which is CS7.
    if (charlen >= 5 && charlen <= 8) t.c_cflag = (t.c_cflag & ~CSIZE) | kSizes[charlen - 5];
    if (stopbit == 1) t.c_cflag &= ~CSTOPB;
    if (stopbit == 2 || stopbit == 3) t.c_cflag |= CSTOPB;
    // All three bits go first, or a change from mark (3) to even (2) would keep PARODD and CMSPAR
    // and stay mark.
    if (parity <= 4) {
        t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
        if (parity == 1) t.c_cflag |= PARENB | PARODD;
        if (parity == 2) t.c_cflag |= PARENB;
        if (parity == 3) t.c_cflag |= PARENB | CMSPAR | PARODD;
        if (parity == 4) t.c_cflag |= PARENB | CMSPAR;
    }
    // Both kinds are cleared before one is set, so going from 2 to 1 does not leave RTS/CTS on as
    // well.
    if (flow <= 2) {
        t.c_cflag &= ~CRTSCTS;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        if (flow == 1) t.c_iflag |= IXON | IXOFF;
        if (flow == 2) t.c_cflag |= CRTSCTS;
    }
}

void read_line_codes(const termios& t, LineSettings& b) {
    switch (t.c_cflag & CSIZE) {
        case CS5:
            b.data_bits = 5;
            break;
        case CS6:
            b.data_bits = 6;
            break;
        case CS7:
            b.data_bits = 7;
            break;
        default:
            b.data_bits = 8;
            break;
    }
    b.stop_code = (t.c_cflag & CSTOPB) ? 3 : 1;
    if (!(t.c_cflag & PARENB))
        b.parity = 0;
    else if (t.c_cflag & CMSPAR)
        b.parity = (t.c_cflag & PARODD) ? 3 : 4;
    else
        b.parity = (t.c_cflag & PARODD) ? 1 : 2;
    // RTS/CTS wins when both kinds are on; IXON or IXOFF alone is enough to read as XON/XOFF.
    if (t.c_cflag & CRTSCTS)
        b.flow = 2;
    else
        b.flow = (t.c_iflag & (IXON | IXOFF)) ? 1 : 0;
}

// Only an exact rate matches; on false *code is not written.
bool standard_speed(uint32_t rate, speed_t* code) {
    for (const Speed& s : kSpeeds)
        if (s.rate == rate) {
            *code = s.code;
            return true;
        }
    return false;
}

uint32_t speed_rate(speed_t code) {
    for (const Speed& s : kSpeeds)
        if (s.code == code) return s.rate;
    // B0 is not in the table, so it ends here too.
    return 0;
}

}  // namespace wexla::posix
