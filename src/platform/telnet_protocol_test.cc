// Tests of the telnet protocol state machine against scripted server byte streams.
#include "platform/telnet_protocol.h"

#include <gtest/gtest.h>

#include <string>

namespace wexla::platform::telnet {
namespace {

using Bytes = std::basic_string<uint8_t>;

// Takes ints so that character literals and the uint8_t constants can be mixed in one list without
// narrowing errors.
Bytes b(std::initializer_list<int> v) {
    Bytes s;
    for (int x : v) s.push_back(static_cast<uint8_t>(x));
    return s;
}

struct Telnet : ::testing::Test {
    /// Feeds the server's bytes in pieces of the given size; returns the data bytes.
    Bytes feed(const Bytes& in, size_t piece = 1 << 20) {
        Bytes data;
        // Each piece is a copy because receive() overwrites its buffer. Only the first n bytes of
        // it are data afterwards; the rest is leftover input. The default piece is larger than the
        // inputs here, so they go in whole.
        for (size_t i = 0; i < in.size(); i += piece) {
            Bytes part = in.substr(i, piece);
            size_t n = p.receive(part.data(), part.size());
            data += part.substr(0, n);
        }
        return data;
    }
    Bytes take_output() {
        Bytes out(p.output().begin(), p.output().end());
        p.output().clear();
        return out;
    }
    /// The usual answers of a com-port server to start().
    void agree_all() {
        // Every answer finds its option in kWantYes, so this ends with all five enabled, nothing
        // queued and the com-port change flag still raised.
        p.start();
        take_output();
        feed(b({kIac, kDo, kOptBinary, kIac, kWill, kOptBinary, kIac, kDo, kOptSga, kIac, kWill,
                kOptSga, kIac, kDo, kOptComPort}));
    }
    TelnetProtocol p;
};

TEST_F(Telnet, StartOffersBinarySgaAndComPort) {
    p.start();
    EXPECT_EQ(take_output(),
              b({kIac, kWill, 0, kIac, kDo, 0, kIac, kWill, 3, kIac, kDo, 3, kIac, kWill, 44}));
    EXPECT_EQ(p.com_port(), ComPort::kAsked);
}

TEST_F(Telnet, AnswersToOurOffersAreNotAnsweredAgain) {
    agree_all();
    EXPECT_EQ(take_output(), Bytes());
    EXPECT_EQ(p.com_port(), ComPort::kActive);
    EXPECT_TRUE(p.take_com_port_change());
    EXPECT_FALSE(p.take_com_port_change());
    EXPECT_TRUE(p.sending_binary());
    EXPECT_TRUE(p.receiving_binary());
}

TEST_F(Telnet, NegotiationTable) {
    struct Case {
        const char* what;
        Bytes server;
        Bytes reply;
    };
    // Each server string follows start(), so BINARY and SGA begin in kWantYes and the other
    // options in kNo, except our COM-PORT. That is why the first DO 0 or DO 3 gets no reply and
    // the DONT 0 after it does.
    const Case kCases[] = {
        {"unknown option offered", b({kIac, kWill, 1}), b({kIac, kDont, 1})},
        {"unknown option asked", b({kIac, kDo, 24}), b({kIac, kWont, 24})},
        {"refusal said once however often asked",
         b({kIac, kWill, 1, kIac, kWill, 1, kIac, kDo, 31, kIac, kDo, 31}),
         b({kIac, kDont, 1, kIac, kWont, 31})},
        {"server's own com-port offer refused", b({kIac, kWill, 44}), b({kIac, kDont, 44})},
        {"binary turned off after on", b({kIac, kDo, 0, kIac, kDont, 0}), b({kIac, kWont, 0})},
        {"wont for a never enabled option", b({kIac, kWont, 5, kIac, kDont, 5}), Bytes()},
        {"negotiation loop is answered once per change",
         b({kIac, kDo, 3, kIac, kDo, 3, kIac, kDo, 3}), Bytes()},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        TelnetProtocol fresh;
        // Copying a new object over p clears the refusal flags and change counts, which would
        // otherwise silence later cases.
        p = fresh;
        p.start();
        take_output();
        EXPECT_EQ(feed(c.server), Bytes());
        EXPECT_EQ(take_output(), c.reply);
    }
}

TEST_F(Telnet, RefusedComPortIsPlainTelnet) {
    p.start();
    take_output();
    // Both verbs reject offers still in kWantYes, so they are recorded without a WONT or DONT in
    // return.
    feed(b({kIac, kDont, kOptComPort, kIac, kWont, kOptBinary}));
    EXPECT_EQ(p.com_port(), ComPort::kRefused);
    EXPECT_TRUE(p.take_com_port_change());
    EXPECT_EQ(take_output(), Bytes());
    EXPECT_FALSE(p.receiving_binary());
}

TEST_F(Telnet, DataBytesAndEscapesInEveryPieceSize) {
    agree_all();
    // NOP and GA disappear, and the zero after GA is plain data. CR NUL stays whole because the
    // server sends binary. Command 107 lies above the last known answer, 105, so that
    // subnegotiation has no effect.
    Bytes in = b({'a',  kIac, kIac, 'b', kIac, 241 /* NOP */, 'c', kIac, 249 /* GA */, 0,  '\r', 0,
                  kIac, kSb,  44,   107, 0,    kIac,          kSe, 'd',  255,          255});
    Bytes want = b({'a', 255, 'b', 'c', 0, '\r', 0, 'd', 255});
    // One byte at a time splits every escape between calls. The same p serves all sizes, which
    // works because the input ends back in the plain data state.
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, in.size()}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(feed(in, piece), want);
    }
}

TEST_F(Telnet, CrNulIsALoneCrWhenNotBinary) {
    p.start();
    take_output();
    feed(b({kIac, kWont, kOptBinary, kIac, kDont, kOptBinary}));
    // The first NUL follows a CR and is dropped; the second follows a line feed and is kept. The
    // last CR comes out at once, without waiting for the next byte. Pieces of one byte show that
    // the CR is remembered between calls.
    EXPECT_EQ(feed(b({'a', '\r', 0, 'b', '\r', '\n', 0, '\r'}), 1),
              b({'a', '\r', 'b', '\r', '\n', 0, '\r'}));
    take_output();
    // The list holds chars, and converting to uint8_t makes '\xFF' 255 even where char is signed.
    for (uint8_t c : {'x', '\r', 'y', '\xFF'}) p.send_data(c);
    EXPECT_EQ(take_output(), b({'x', '\r', 0, 'y', 255, 255}));
}

TEST_F(Telnet, BinarySendingDoublesOnlyIac) {
    agree_all();
    take_output();
    // Adding 0 turns 'z' into an int, so the list has a single element type.
    for (int c : {0, 13, 255, 'z' + 0}) p.send_data(static_cast<uint8_t>(c));
    EXPECT_EQ(take_output(), b({0, '\r', 255, 255, 'z'}));
}

TEST_F(Telnet, ComPortCommandsAndConfirmedValues) {
    agree_all();
    take_output();
    p.send_baudrate(0x0001FF00);  // a 255 inside the value is doubled
    p.send_com_port(kSetDatasize, 7);
    p.send_com_port(kSetControl, kCtlDtrOff);
    EXPECT_EQ(take_output(), b({kIac, kSb, 44, 1,    0,   1,    255, 255, 0, kIac, kSe,  kIac, kSb,
                                44,   2,   7,  kIac, kSe, kIac, kSb, 44,  5, 9,    kIac, kSe}));
    EXPECT_EQ(p.outstanding(), 3);
    // Seven answers to three commands: the first three bring the count to zero and the other four
    // must not take it below. The three SET-CONTROL answers, 9, 3 and 11, each fill a different
    // field.
    feed(b({kIac, kSb, 44,   101, 0,    1,   255, 255, 0,  kIac, kSe, kIac, kSb, 44,
            102,  7,   kIac, kSe, kIac, kSb, 44,  105, 9,  kIac, kSe, kIac, kSb, 44,
            103,  3,   kIac, kSe, kIac, kSb, 44,  104, 2,  kIac, kSe, kIac, kSb, 44,
            105,  3,   kIac, kSe, kIac, kSb, 44,  105, 11, kIac, kSe}));
    const Confirmed& c = p.confirmed();
    EXPECT_EQ(c.baudrate, 0x0001FF00u);
    EXPECT_EQ(c.datasize, 7);
    EXPECT_EQ(c.parity, 3);
    EXPECT_EQ(c.stopsize, 2);
    EXPECT_EQ(c.flow, 3);
    EXPECT_EQ(c.dtr, kCtlDtrOff);
    EXPECT_EQ(c.rts, kCtlRtsOn);
    EXPECT_EQ(p.outstanding(), 0);
}

TEST_F(Telnet, SignatureRequestAnsweredOnce) {
    agree_all();
    take_output();
    Bytes ask = b({kIac, kSb, 44, 100, kIac, kSe});
    // Both requests arrive before any output is taken, yet only one signature may be queued.
    feed(ask + ask);
    EXPECT_EQ(take_output(), b({kIac, kSb, 44, 0, 'w', 'e', 'x', 'l', 'a', kIac, kSe}));
}

TEST_F(Telnet, HostileInputStaysBounded) {
    agree_all();
    // Endless subnegotiation: nothing kept beyond the bound, no data, no reply.
    Bytes endless = b({kIac, kSb, 44, 101});
    endless += Bytes(100000, 'x');
    // The buffer fills at 256 bytes, 44, 101 and 254 of the x's; the rest only set the overflow
    // flag.
    EXPECT_EQ(feed(endless, 4096), Bytes());
    EXPECT_EQ(take_output(), Bytes());
    // Its end finally comes: the overlong answer is dropped and data flows again.
    EXPECT_EQ(feed(b({kIac, kSe, 'o', 'k'})), b({'o', 'k'}));
    // Without the overflow flag the first four x's would have been taken as a baud rate.
    EXPECT_EQ(p.confirmed().baudrate, 0u);

    // A subnegotiation cut short by another command: dropped, the command taken.
    EXPECT_EQ(feed(b({kIac, kSb, 44, 102, 7, kIac, kWill, 1, 'z'})), b({'z'}));
    EXPECT_EQ(p.confirmed().datasize, 0);
    EXPECT_EQ(take_output(), b({kIac, kDont, 1}));

    // Short and foreign subnegotiations are ignored.
    feed(b({kIac, kSb, kIac, kSe,  kIac, kSb,  44,  kIac, kSe, kIac, kSb,
            44,   101, 1,    kIac, kSe,  kIac, kSb, 24,   1,   kIac, kSe}));
    EXPECT_EQ(p.confirmed().baudrate, 0u);
    EXPECT_EQ(take_output(), Bytes());

    // Every option offered and asked: one refusal each, then silence.
    Bytes flood;
    for (int round = 0; round < 3; ++round)
        for (int opt = 4; opt < 256; ++opt)
            if (opt != 44) flood += b({kIac, kWill, opt, kIac, kDo, opt});
    feed(flood);
    // 251 options are flooded, 4 to 255 without 44, and each gets one DONT and one WONT of three
    // bytes: 1506 bytes, just under the bound of 1512.
    EXPECT_LE(take_output().size(), size_t{2 * 3 * 252});
    // The second flood brings each option to only six counted requests, below the limit of 16, so
    // the silence comes from the refusal flags.
    feed(flood);
    EXPECT_EQ(take_output(), Bytes());

    // An option switched on and off without end: answered a bounded number of times.
    Bytes toggles;
    for (int i = 0; i < 5000; ++i) toggles += b({kIac, kDo, kOptSga, kIac, kDont, kOptSga});
    feed(toggles);
    // agree_all() used one of the 16 changes of SGA on our side. The other 15 get one reply each,
    // 45 bytes against a bound of 48.
    EXPECT_LE(take_output().size(), size_t{3 * kMaxOptionChanges});
}

}  // namespace
}  // namespace wexla::platform::telnet
