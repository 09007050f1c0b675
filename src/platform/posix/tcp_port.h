// The port on a raw TCP connection (a terminal server, ser2net in raw mode).
#pragma once

#include <memory>
#include <string>

#include "platform/posix/fd_port.h"

namespace wexla::posix {

/// A TCP byte stream as the line. The port variables are kept as set; there is no break to
/// send on a raw connection, so a break does nothing. When the connection closes, the end is
/// reported once and the queued bytes are dropped.
class TcpPort : public FdPort {
  public:
    /// Connects to "HOST:PORT" (address); name is the whole port value. Returns nullptr with
    /// *error set to "<name>: <reason>" when it cannot.
    static std::unique_ptr<TcpPort> open(const std::string& name, const std::string& address,
                                         std::string* error, platform::PortReporter report);

    void send_break() override {}
    /// A connection is relayed rather than lent: telnet: must escape the data bytes, and a
    /// tcp: socket is kept the same way so both behave alike.
    int lend_line(int) override { return -1; }

  protected:
    TcpPort(const std::string& name, platform::PortReporter report)
        : FdPort(name, std::move(report)) {}
    /// Connects to address ("HOST:PORT"); the descriptor, or -1 with *error "<name>: <reason>".
    static int connect_address(const std::string& name, const std::string& address,
                               std::string* error);
    std::string end_reason(int err) const override;
    ssize_t write_some(const uint8_t* data, size_t n) override;
};

/// The time allowed for a connection to be made at open.
constexpr int kConnectTimeoutMs = 10000;

}  // namespace wexla::posix
