// The telnet client's protocol as pure code: option negotiation, IAC escaping, CR NUL
// handling, and the com-port-control commands of RFC 2217 with the server's answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wexla::platform::telnet {

// Telnet commands and the options this client takes part in.
constexpr uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                  kBrk = 243, kSe = 240;
constexpr uint8_t kOptBinary = 0, kOptSga = 3, kOptComPort = 44;

// Com-port commands sent by the client; the server answers with the same code plus 100.
constexpr uint8_t kSignature = 0, kSetBaudrate = 1, kSetDatasize = 2, kSetParity = 3,
                  kSetStopsize = 4, kSetControl = 5, kServerOffset = 100;
// SET-CONTROL values.
constexpr uint8_t kCtlFlowRequest = 0, kCtlFlowNone = 1, kCtlFlowSoft = 2, kCtlFlowHard = 3,
                  kCtlBreakOn = 5, kCtlBreakOff = 6, kCtlDtrRequest = 7, kCtlDtrOn = 8,
                  kCtlDtrOff = 9, kCtlRtsRequest = 10, kCtlRtsOn = 11, kCtlRtsOff = 12;

/// Longest subnegotiation kept; the rest of a longer one is dropped with it.
constexpr size_t kMaxSubnegotiation = 256;
/// Changes of one option answered; a server that keeps switching it on and off is ignored
/// after that, so it cannot make the replies grow without end.
constexpr int kMaxOptionChanges = 16;

/// What the server said about the com-port option.
enum class ComPort { kAsked, kActive, kRefused };

/// Remote UART values as the server last confirmed them; 0 where nothing was confirmed yet.
/// Codes are RFC 2217's (parity 1 none to 5 space, stop size 1 one, 2 two, 3 one and a half,
/// flow 1 none, 2 XON/XOFF, 3 hardware, DTR and RTS the SET-CONTROL on and off values).
struct Confirmed {
    uint32_t baudrate = 0;
    uint8_t datasize = 0, parity = 0, stopsize = 0, flow = 0, dtr = 0, rts = 0, brk = 0;
};

/// One telnet connection's protocol state. Bytes from the server go through receive(), which
/// leaves the data bytes; everything to be written to the server (encoded data, replies,
/// commands) collects in output() in order.
class TelnetProtocol {
  public:
    /// Queues the client's offers: WILL and DO BINARY and SUPPRESS-GO-AHEAD, WILL COM-PORT.
    void start();

    /// Turns n bytes from the server, in place, into the data bytes among them and returns
    /// their count; answers to the server's requests are queued in output().
    size_t receive(uint8_t* data, size_t n);

    /// Queues one data byte: 255 doubled; a CR followed by NUL while the client does not
    /// send binary.
    void send_data(uint8_t byte);
    /// Queues a com-port command with a one-byte or a four-byte (big-endian) value.
    void send_com_port(uint8_t command, uint8_t value);
    void send_baudrate(uint32_t rate);
    /// Queues IAC BRK (the plain telnet break).
    void send_break();

    std::vector<uint8_t>& output() { return out_; }
    ComPort com_port() const { return com_port_; }
    const Confirmed& confirmed() const { return confirmed_; }
    /// Com-port commands sent and not answered yet.
    int outstanding() const { return outstanding_; }
    void forget_outstanding() { outstanding_ = 0; }
    /// True once each way, when the option became active or was refused (the port reacts).
    bool take_com_port_change() {
        bool c = com_port_changed_;
        com_port_changed_ = false;
        return c;
    }
    bool sending_binary() const { return us_[kOptBinary] == kYes; }
    bool receiving_binary() const { return him_[kOptBinary] == kYes; }

  private:
    enum Q : uint8_t { kNo, kYes, kWantYes };
    enum class State : uint8_t { kData, kIac, kOption, kSb, kSbIac };

    static bool wanted(uint8_t option, bool ours);
    void negotiate(uint8_t verb, uint8_t option);
    void reply(uint8_t verb, uint8_t option);
    void subnegotiation();

    State state_ = State::kData;
    uint8_t verb_ = 0;
    bool after_cr_ = false;  ///< the last data byte received was CR (non-binary mode)
    Q us_[256] = {};         ///< options on our side
    Q him_[256] = {};        ///< options on the server's side
    bool refused_us_[256] = {}, refused_him_[256] = {};  ///< each refusal is said once only
    uint8_t changes_us_[256] = {}, changes_him_[256] = {};
    std::vector<uint8_t> sb_;
    bool sb_overflow_ = false;
    bool signature_sent_ = false;

    ComPort com_port_ = ComPort::kAsked;
    bool com_port_changed_ = false;
    Confirmed confirmed_;
    int outstanding_ = 0;
    std::vector<uint8_t> out_;
};

}  // namespace wexla::platform::telnet
