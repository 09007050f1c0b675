// Telnet option negotiation (after RFC 1143, without its queue bits: this client never
// changes its mind), the receive state machine and the com-port commands.
#include "platform/telnet_protocol.h"

namespace wexla::platform::telnet {

namespace {

constexpr char kOurSignature[] = "wexla";

}  // namespace

// BINARY and SGA are accepted in both directions, COM-PORT only on our side: DO 44 may enable it,
// while WILL 44 is answered with DONT 44.
bool TelnetProtocol::wanted(uint8_t option, bool ours) {
    if (option == kOptBinary || option == kOptSga) return true;
    return ours && option == kOptComPort;
}

void TelnetProtocol::reply(uint8_t verb, uint8_t option) {
    out_.insert(out_.end(), {kIac, verb, option});
}

void TelnetProtocol::start() {
    // The states are set to kWantYes along with the offers, so that negotiate() takes the server's
    // DO or WILL as the answer to an offer and sends nothing back.
    us_[kOptBinary] = us_[kOptSga] = us_[kOptComPort] = kWantYes;
    him_[kOptBinary] = him_[kOptSga] = kWantYes;
    reply(kWill, kOptBinary);
    reply(kDo, kOptBinary);
    reply(kWill, kOptSga);
    reply(kDo, kOptSga);
    reply(kWill, kOptComPort);
}

// DO and DONT speak about our side, WILL and WONT about the server's, so each option has two
// independent states. The option is a full byte and the tables hold 256 entries, so no index check
// is needed.
void TelnetProtocol::negotiate(uint8_t verb, uint8_t option) {
    bool ours = verb == kDo || verb == kDont;
    Q& q = ours ? us_[option] : him_[option];
    bool enable = verb == kDo || verb == kWill;
    uint8_t& changes = ours ? changes_us_[option] : changes_him_[option];
    if (changes >= kMaxOptionChanges) return;
    // Only a verb that differs from the current state counts: a repeated DO for an enabled option
    // is free. An unwanted option stays at kNo, so each request for it counts.
    if ((enable && q != kYes) || (!enable && q != kNo)) ++changes;
    if (enable) {
        if (!wanted(option, ours)) {
            // Refused once; a server that keeps asking gets no more answers, so a hostile
            // peer cannot make the reply queue grow.
            bool& refused = ours ? refused_us_[option] : refused_him_[option];
            if (!refused) reply(ours ? kWont : kDont, option);
            refused = true;
            return;
        }
        // From kNo the server made the first move and is owed an agreement. From kWantYes this is
        // the answer to our own offer, and replying again could start an endless exchange.
        if (q == kNo) reply(ours ? kWill : kDo, option);
        // Leaving here on a repeat also keeps com_port_changed_ from being raised a second time.
        if (q == kYes) return;
        q = kYes;
        if (ours && option == kOptComPort) {
            com_port_ = ComPort::kActive;
            com_port_changed_ = true;
        }
        return;
    }
    if (q == kNo) return;
    // Only an option in use needs its end acknowledged. From kWantYes the DONT or WONT is itself
    // the answer to our offer, so it is recorded silently.
    if (q == kYes) reply(ours ? kWont : kDont, option);
    q = kNo;
    if (ours && option == kOptComPort) {
        com_port_ = ComPort::kRefused;
        com_port_changed_ = true;
        // Commands still unanswered are no longer counted as pending once the option is off.
        outstanding_ = 0;
    }
}

// Writing over the input is sound because each byte read yields at most one data byte, so w never
// passes i. The parser state lives in members, so a sequence may be split between calls at any
// byte.
size_t TelnetProtocol::receive(uint8_t* data, size_t n) {
    size_t w = 0;
    auto emit = [&](uint8_t c) {
        if (!receiving_binary()) {
            // CR NUL stands for a lone CR.
            bool drop = after_cr_ && c == 0;
            // Set even for a dropped NUL, so only the first NUL after a CR vanishes: CR NUL NUL
            // gives CR NUL.
            after_cr_ = c == '\r';
            if (drop) return;
        }
        data[w++] = c;
    };
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = data[i];
        switch (state_) {
            case State::kData:
                if (c == kIac)
                    state_ = State::kIac;
                else
                    emit(c);
                break;
            case State::kSbIac:
                if (c == kIac) {
                    if (sb_.size() < kMaxSubnegotiation)
                        sb_.push_back(c);
                    else
                        sb_overflow_ = true;
                    state_ = State::kSb;
                    break;
                }
                if (c == kSe) {
                    subnegotiation();
                    state_ = State::kData;
                    break;
                }
                // IAC and a command inside a subnegotiation: it was cut short. Drop it and
                // take the command as it stands.
                sb_.clear();
                [[fallthrough]];
            case State::kIac:
                // Set first so that a command without an argument ends here; the branches below
                // override it for WILL to DONT and for SB.
                state_ = State::kData;
                if (c == kIac) {
                    emit(c);
                } else if (c >= kWill && c <= kDont) {
                    verb_ = c;
                    state_ = State::kOption;
                } else if (c == kSb) {
                    sb_.clear();
                    sb_overflow_ = false;
                    state_ = State::kSb;
                }
                // Other commands (NOP, GA, DM, BRK, ...) carry nothing for a serial line.
                break;
            case State::kOption:
                negotiate(verb_, c);
                state_ = State::kData;
                break;
            case State::kSb:
                if (c == kIac)
                    state_ = State::kSbIac;
                else if (sb_.size() < kMaxSubnegotiation)
                    sb_.push_back(c);
                else
                    sb_overflow_ = true;
                break;
        }
    }
    return w;
}

// Handles the body collected between IAC SB and IAC SE, with doubled 255s already reduced to one.
// Byte 0 is the option, byte 1 the command, the rest its value.
void TelnetProtocol::subnegotiation() {
    bool overflow = sb_overflow_;
    sb_overflow_ = false;
    if (overflow || sb_.size() < 2 || sb_[0] != kOptComPort) return;
    uint8_t command = sb_[1];
    const uint8_t* v = sb_.data() + 2;
    size_t len = sb_.size() - 2;
    if (command == kServerOffset + kSignature) {
        // An empty signature is the server asking for ours; answer it once.
        if (len == 0 && !signature_sent_) {
            out_.insert(out_.end(), {kIac, kSb, kOptComPort, kSignature});
            // The array size counts the terminating zero, which must not be sent: 6 - 1 leaves the
            // five letters.
            out_.insert(out_.end(), kOurSignature, kOurSignature + sizeof kOurSignature - 1);
            out_.insert(out_.end(), {kIac, kSe});
            signature_sent_ = true;
        }
        return;
    }
    // Leaves only codes 101 to 105, the answers to the five SET commands.
    if (command < kServerOffset + kSetBaudrate || command > kServerOffset + kSetControl) return;
    // Checked before any value byte is read: a baud rate needs four bytes, the others one. Too
    // short an answer changes neither confirmed_ nor the count.
    if (command == kServerOffset + kSetBaudrate ? len < 4 : len < 1) return;
    // The server may report values nobody asked for, so the count stops at zero instead of going
    // negative.
    if (outstanding_ > 0) --outstanding_;
    switch (command - kServerOffset) {
        case kSetBaudrate:
            // Big-endian: 0, 1, 255, 0 gives 65536 + 65280 = 130816.
            confirmed_.baudrate =
                (uint32_t{v[0]} << 24) | (uint32_t{v[1]} << 16) | (uint32_t{v[2]} << 8) | v[3];
            break;
        case kSetDatasize:
            confirmed_.datasize = v[0];
            break;
        case kSetParity:
            confirmed_.parity = v[0];
            break;
        case kSetStopsize:
            confirmed_.stopsize = v[0];
            break;
        case kSetControl:
            // One command carries four separate settings, and the value tells which: 3 sets flow,
            // 9 dtr, 11 rts. Other values, such as 0, leave all four as they were.
            if (v[0] >= kCtlFlowNone && v[0] <= kCtlFlowHard) confirmed_.flow = v[0];
            if (v[0] == kCtlBreakOn || v[0] == kCtlBreakOff) confirmed_.brk = v[0];
            if (v[0] == kCtlDtrOn || v[0] == kCtlDtrOff) confirmed_.dtr = v[0];
            if (v[0] == kCtlRtsOn || v[0] == kCtlRtsOff) confirmed_.rts = v[0];
            break;
    }
}

void TelnetProtocol::send_data(uint8_t byte) {
    out_.push_back(byte);
    if (byte == kIac)
        out_.push_back(kIac);
    else if (byte == '\r' && !sending_binary())
        out_.push_back(0);
}

// The value is doubled when it is 255, or the server would read it as the start of a command. The
// count goes up here and down again in subnegotiation().
void TelnetProtocol::send_com_port(uint8_t command, uint8_t value) {
    out_.insert(out_.end(), {kIac, kSb, kOptComPort, command, value});
    if (value == kIac) out_.push_back(kIac);
    out_.insert(out_.end(), {kIac, kSe});
    ++outstanding_;
}

void TelnetProtocol::send_baudrate(uint32_t rate) {
    out_.insert(out_.end(), {kIac, kSb, kOptComPort, kSetBaudrate});
    // Sends the highest byte first and escapes each one separately: 0x0001FF00 goes out as 0, 1,
    // 255, 255, 0.
    for (int shift = 24; shift >= 0; shift -= 8) {
        uint8_t b = static_cast<uint8_t>(rate >> shift);
        out_.push_back(b);
        if (b == kIac) out_.push_back(kIac);
    }
    out_.insert(out_.end(), {kIac, kSe});
    ++outstanding_;
}

void TelnetProtocol::send_break() { out_.insert(out_.end(), {kIac, kBrk}); }

}  // namespace wexla::platform::telnet
