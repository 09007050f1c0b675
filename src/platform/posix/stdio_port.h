// The port on wexla's own standard input and output, for a program that hands its line to a
// helper that way (a terminal program's script command, socat).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/posix/fd_port.h"

namespace wexla::posix {

/// When the port value (WEXLA_PORT) is "stdio:...", keeps standard input and output for the
/// port on descriptors of their own and gives the program another console in their place:
/// the controlling terminal (/dev/tty) as standard input and output when there is one, else
/// no keyboard (/dev/null) and standard error as the screen. To be called first thing, before
/// anything looks at descriptors 0 and 1. Does nothing for any other port.
void claim_stdio_for_port();

/// The line on the kept descriptors: read from the one, written to the other (one descriptor
/// when both are the same socket or device). The port variables are kept as set; a break is
/// sent when the line is a terminal device. When the input ends or the output fails, the far
/// end is gone. Each descriptor gets its own flags back at the end.
class StdioPort : public FdPort {
  public:
    /// The port on what claim_stdio_for_port kept; nullptr with *error "<name>: <reason>"
    /// when nothing was kept or something follows "stdio:".
    static std::unique_ptr<StdioPort> open(const std::string& name, const std::string& rest,
                                           std::string* error, platform::PortReporter report);
    ~StdioPort() override;

    void send_break() override;
    /// Relayed to a child, as tcp: is, so that the two descriptors need no lending.
    int lend_line(int) override { return -1; }

    /// With two descriptors, one epoll descriptor stands for both: readable when the input
    /// is, or the output while bytes wait for it.
    Readiness readiness() const override;
    void on_ready(unsigned events) override;
    /// Input from a regular file is always ready: read at once.
    int work_timer_ms() const override;

  protected:
    std::string end_reason(int err) const override;
    /// The input's flags back and its epoll entry gone before FdPort closes it.
    void after_far_end_gone() override;
    ssize_t write_some(const uint8_t* data, size_t n) override;

  private:
    StdioPort(const std::string& name, platform::PortReporter report)
        : FdPort(name, std::move(report)) {}
    /// Asks the epoll descriptor to watch the output exactly while FdPort would.
    void watch_output() const;

    int out_ = -1;                        ///< the output descriptor; -1 when it is the input's
    int in_flags_ = -1, out_flags_ = -1;  ///< the flags they came with
    int epoll_ = -1;                      ///< both descriptors, when there are two
    bool in_regular_ = false;             ///< the input is a file epoll cannot watch
    bool out_regular_ = false;
    mutable bool out_watched_ = false;
    bool out_socket_ = true;  ///< writes go by send until the output proves no socket
};

}  // namespace wexla::posix
