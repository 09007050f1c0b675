// The port on a Unix-domain stream socket (a shared wexla session, a virtual machine's serial
// socket, a bus of serial clients).
#pragma once

#include <memory>
#include <string>

#include "platform/posix/tcp_port.h"

namespace wexla::posix {

/// A connected Unix-domain stream socket as the line; in everything else a tcp: port (the
/// port variables kept, no break, the end reported once, relayed to a child).
class UnixPort : public TcpPort {
  public:
    /// Connects to the socket at path; name is the whole port value. Returns nullptr with
    /// *error set to "<name>: <reason>" when it cannot.
    static std::unique_ptr<UnixPort> open(const std::string& name, const std::string& path,
                                          std::string* error, platform::PortReporter report);

  private:
    UnixPort(const std::string& name, platform::PortReporter report)
        : TcpPort(name, std::move(report)) {}
};

}  // namespace wexla::posix
