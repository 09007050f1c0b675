// The port on a telnet connection whose server drives a remote UART (RFC 2217).
#pragma once

#include <memory>
#include <string>

#include "platform/posix/tcp_port.h"
#include "platform/telnet_protocol.h"

namespace wexla::posix {

/// A telnet client for terminal servers and ser2net. With the server's com-port option the
/// port variables, DTR, RTS and break act on the remote line, and reads give the values the
/// server confirmed. A server without the option is a plain telnet connection: the values are
/// kept locally (said once) and a break is a telnet BREAK.
class TelnetPort : public TcpPort {
  public:
    /// Connects to "HOST:PORT" (address) and negotiates the options, waiting a little for the
    /// server's answer. Returns nullptr with *error "<name>: <reason>" when it cannot connect.
    static std::unique_ptr<TelnetPort> open(const std::string& name, const std::string& address,
                                            std::string* error, platform::PortReporter report);

    /// Break on, a short pause, break off through the com-port option; else IAC BRK.
    void send_break() override;
    void send(std::span<const uint8_t> bytes) override;

    const platform::telnet::TelnetProtocol& protocol() const { return protocol_; }

  private:
    TelnetPort(const std::string& name, platform::PortReporter report)
        : TcpPort(name, std::move(report)) {}
    size_t take_input(uint8_t* data, size_t n) override;
    /// The kept values, with those the server confirmed in their place.
    LineSettings read_line() override;
    /// Sends every value to the server when the option is active; kept either way.
    void write_line(const LineSettings& s) override;
    /// Moves what the protocol wants written into the send queue.
    void move_output();
    void com_port_changed();
    /// Sends every value kept (when the program set them before the option was active).
    void push_settings();
    void push_line(const LineSettings& s);
    void push_modem_lines();
    /// Asks the server for its current values.
    void request_settings();
    /// Waits a bounded time until the server has answered what was asked (or, with
    /// negotiation, until it has said whether it has the com-port option).
    void await_answers(bool negotiation);
    bool active() const { return protocol_.com_port() == platform::telnet::ComPort::kActive; }

    platform::telnet::TelnetProtocol protocol_;
    bool settings_set_ = false;  ///< the program has set values of its own
    bool said_local_ = false;
};

}  // namespace wexla::posix
