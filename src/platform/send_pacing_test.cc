// Tests of the send queue's pacing: when each byte may go after the one before.
#include "platform/send_pacing.h"

#include <gtest/gtest.h>

namespace wexla {
namespace {

TEST(SendPacing, EachByteWaitsTheCharDelayAndLineEndsTheLineDelayMore) {
    struct Case {
        int char_ms, line_ms;
        uint8_t sent;
        int64_t wait_at_once, wait_half;  // wait_ms right after the byte, and 5 ms later
    } cases[] = {
        {0, 0, 'a', 0, 0},  // off: nothing is held back
        {0, 0, '\r', 0, 0},        {10, 0, 'a', 10, 5},
        {10, 0, '\n', 10, 5},      {10, 100, 'a', 10, 5},
        {10, 100, '\r', 110, 105}, {10, 100, '\n', 110, 105},
        {0, 100, 'a', 0, 0},       {0, 100, '\r', 100, 95},
        {-5, -7, '\r', 0, 0},  // below 0 counts as 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.char_ms << "/" << c.line_ms << " " << int{c.sent});
        SendPacing p;
        p.set(c.char_ms, c.line_ms);
        EXPECT_EQ(p.wait_ms(1000), 0);  // the first byte goes at once
        p.sent(c.sent, 1000);
        EXPECT_EQ(p.wait_ms(1000), c.wait_at_once);
        EXPECT_EQ(p.wait_ms(1005), c.wait_half);
        EXPECT_EQ(p.wait_ms(5000), 0);
    }
}

TEST(SendPacing, TurnedOffLetsTheNextByteGoAtOnce) {
    SendPacing p;
    p.set(50, 500);
    p.sent('\n', 0);
    EXPECT_EQ(p.wait_ms(0), 550);
    p.set(0, 0);
    EXPECT_FALSE(p.active());
    EXPECT_EQ(p.wait_ms(0), 0);
}

}  // namespace
}  // namespace wexla
