// The port on a raw TCP connection (a terminal server, ser2net in raw mode).
#pragma once

#include <memory>
#include <string>

#include "platform/posix/fd_port.h"

namespace wexla::posix {

/// A TCP byte stream as the line. The port variables are kept as set; there is no break to
/// send on a raw connection, so entry 6 does nothing. When the connection closes, the end is
/// reported once and the queued bytes are dropped.
class TcpPort : public FdPort {
  public:
    /// Connects to "HOST:PORT" (address); name is the whole port value. Returns nullptr with
    /// *error set to "<name>: <reason>" when it cannot.
    static std::unique_ptr<TcpPort> open(const std::string& name, const std::string& address,
                                         std::string* error, platform::PortReporter report);

    void line_params(int op, LineBlock& block) override;
    uint16_t modem_lines(int op, uint16_t bits) override { return kept_.modem_lines(op, bits); }
    void send_break() override {}
    uint32_t bit_rate(int op, uint32_t rate) override { return kept_.bit_rate(op, rate); }

  protected:
    TcpPort(const std::string& name, platform::PortReporter report)
        : FdPort(name, std::move(report)) {}
    /// Connects to address ("HOST:PORT"); the descriptor, or -1 with *error "<name>: <reason>".
    static int connect_address(const std::string& name, const std::string& address,
                               std::string* error);
    std::string end_reason(int err) const override;
    ssize_t write_some(const uint8_t* data, size_t n) override;

    KeptSettings kept_;
};

/// The time allowed for a connection to be made at open.
constexpr int kConnectTimeoutMs = 10000;

}  // namespace wexla::posix
