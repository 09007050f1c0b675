// Tests of the line codes' mapping to termios and of the speed table.
#include "platform/posix/serial_settings.h"

#include <gtest/gtest.h>

namespace wexla::posix {
namespace {

// One row: the codes to apply, the size expected under CSIZE, and the bits that must come out set
// or clear in c_cflag and c_iflag. Bits named in neither mask are not checked.
struct Case {
    uint16_t charlen, stopbit, parity, flow;
    tcflag_t size, cflag_on, cflag_off, iflag_on, iflag_off;
    uint16_t read_stopbit;  // what reading back gives
};

TEST(SerialSettings, LineCodesMapToTermiosAndBack) {
    const tcflag_t kAllParity = PARENB | PARODD | CMSPAR;
    // Each parity code from 0 to 4 appears once. The row with stop-bit code 2 expects 3 back,
    // because termios has one CSTOPB bit for both codes.
    const Case kCases[] = {
        {8, 1, 0, 0, CS8, 0, CSTOPB | kAllParity | CRTSCTS, 0, IXON | IXOFF, 1},
        {7, 3, 2, 2, CS7, CSTOPB | PARENB | CRTSCTS, PARODD | CMSPAR, 0, IXON | IXOFF, 3},
        {6, 2, 1, 1, CS6, CSTOPB | PARENB | PARODD, CMSPAR | CRTSCTS, IXON | IXOFF, 0, 3},
        {5, 1, 3, 0, CS5, PARENB | PARODD | CMSPAR, CSTOPB | CRTSCTS, 0, IXON | IXOFF, 1},
        {8, 1, 4, 0, CS8, PARENB | CMSPAR, PARODD | CSTOPB, 0, IXON | IXOFF, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << c.charlen << " " << c.stopbit << " " << c.parity << " " << c.flow);
        termios t{};
        // The raw mode comes first, as cfmakeraw would undo the size and parity applied later.
        make_raw_line(t);
        // Start from the opposite of each setting, so a field left alone shows.
        t.c_cflag |= CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS;
        t.c_iflag |= IXON | IXOFF;
        LineSettings b;
        b.data_bits = c.charlen, b.stop_code = c.stopbit, b.parity = c.parity, b.flow = c.flow;
        apply_line_codes(t, b);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & c.cflag_on, c.cflag_on);
        EXPECT_EQ(t.c_cflag & c.cflag_off, 0u);
        EXPECT_EQ(t.c_iflag & c.iflag_on, c.iflag_on);
        EXPECT_EQ(t.c_iflag & c.iflag_off, 0u);

        LineSettings back;
        // Marker values: read_line_codes must leave the fields that are not line codes as they
        // were.
        back.rate = 77, back.char_ms = 88;
        read_line_codes(t, back);
        EXPECT_EQ(back.rate, 77u);
        EXPECT_EQ(back.data_bits, c.charlen);
        EXPECT_EQ(back.stop_code, c.read_stopbit);
        EXPECT_EQ(back.parity, c.parity);
        EXPECT_EQ(back.flow, c.flow);
        EXPECT_EQ(back.char_ms, 88);
    }
}

TEST(SerialSettings, CodesOutOfRangeLeaveTheirFieldAlone) {
    termios t{};
    make_raw_line(t);
    LineSettings set;
    // Settings that differ from what make_raw_line leaves, so a bad code that fell back to a
    // default would show.
    set.data_bits = 7, set.stop_code = 3, set.parity = 1, set.flow = 2;
    apply_line_codes(t, set);
    termios before = t;
    LineSettings bad;
    // Each code lies just outside its range: 9 above 8, 0 below 1, 5 above 4 and 3 above 2. The
    // whole flag words are then compared, so a cleared bit is caught as well as a set one.
    bad.data_bits = 9, bad.stop_code = 0, bad.parity = 5, bad.flow = 3;
    apply_line_codes(t, bad);
    EXPECT_EQ(t.c_cflag, before.c_cflag);
    EXPECT_EQ(t.c_iflag, before.c_iflag);
}

TEST(SerialSettings, RawLineEndsReadsAfterOneByteAndProcessesNothing) {
    termios t{};
    // Start from flags of a line-editing terminal, so there is something for raw mode to clear.
    t.c_lflag = ICANON | ECHO | ISIG;
    t.c_oflag = OPOST | ONLCR;
    t.c_iflag = ICRNL | ISTRIP;
    make_raw_line(t);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | ISTRIP), 0u);
    EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(SerialSettings, StandardSpeedsOnlyHaveCodes) {
    speed_t code;
    ASSERT_TRUE(standard_speed(9600, &code));
    EXPECT_EQ(code, static_cast<speed_t>(B9600));
    ASSERT_TRUE(standard_speed(115200, &code));
    EXPECT_EQ(code, static_cast<speed_t>(B115200));
    EXPECT_EQ(speed_rate(B19200), 19200u);
    EXPECT_EQ(speed_rate(B4000000), 4000000u);
    EXPECT_FALSE(standard_speed(12345, &code));
    // Zero is no rate in the table, so it is refused rather than turned into B0, which means hang
    // up.
    EXPECT_FALSE(standard_speed(0, &code));
}

}  // namespace
}  // namespace wexla::posix
