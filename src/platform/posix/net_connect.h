// Opening a TCP connection to HOST:PORT for the network ports.
#pragma once

#include <string>

namespace wexla::posix {

/// Splits "HOST:PORT" (or "[v6-address]:PORT") at its last colon. False when either is empty.
bool split_host_port(const std::string& address, std::string* host, std::string* port);

/// Why port names no TCP port: "" for a decimal number from 1 to 65535 or for a service name
/// (it begins with a letter), else the reason, such as "port 99999 is outside 1-65535".
std::string port_problem(const std::string& port);

/// Connects to host and port (a number or a service name), trying each address in turn for at
/// most timeout_ms in all. Returns a non-blocking descriptor with TCP_NODELAY set, or -1 with
/// *reason set ("Connection refused", a resolver message, "Connection timed out").
int tcp_connect(const std::string& host, const std::string& port, int timeout_ms,
                std::string* reason);

}  // namespace wexla::posix
