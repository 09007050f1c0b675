// Ports from a ser2net configuration (the YAML form of ser2net 4): each connection whose
// accepter listens on TCP becomes a port named after the connection's anchor.
#pragma once

#include <string>
#include <vector>

#include "fleet/ports.h"

namespace wexla::fleet {

/// Reads the part of YAML these files use: top-level "connection: &NAME" blocks with their
/// accepter, enable and nested options, "define: &NAME VALUE" with *NAME used as a value,
/// directives, document markers, comments, quoted and multi-line plain values; other
/// top-level blocks are passed over. An accepter "telnet(rfc2217),tcp,HOST,PORT" (any telnet
/// layer) gives "telnet:HOST:PORT", "tcp,HOST,PORT" gives "tcp:HOST:PORT"; a missing or
/// wildcard HOST is "localhost". A host given (not empty) replaces every accepter's host.
/// Connections with "enable: off" are left out. The ports are appended to *out. On a line the
/// reader cannot take: false, *error "FILE:LINE: why".
bool read_ser2net_config(const std::string& text, const std::string& file, const std::string& host,
                         std::vector<Port>* out, std::string* error);

/// The port value for one accepter, or "" with *why when it is not one the fleet can reach.
std::string port_of_accepter(const std::string& accepter, const std::string& host,
                             std::string* why);

}  // namespace wexla::fleet
