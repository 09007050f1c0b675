// The port on a serial device (a USB adapter, a UART, a pty slave) through termios.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "platform/posix/fd_port.h"

namespace wexla::posix {

/// A serial device held exclusively in raw mode. Every change writes the whole setting value
/// (line codes, rate, DTR and RTS); reads give what the device really has, so a setting it
/// refuses (a pty keeps 8 data bits and no parity) is simply not there. When the device goes
/// away (an adapter unplugged) its path is tried a few times a second; once it opens again it
/// gets the current settings and the bytes sent meanwhile, which stayed queued.
class SerialDevicePort : public FdPort {
  public:
    /// Opens path without waiting and without making it the controlling terminal, locks it
    /// (flock and TIOCEXCL) and puts it in raw mode. Returns nullptr with *error set to
    /// "<path>: <reason>" when it cannot.
    static std::unique_ptr<SerialDevicePort> open(const std::string& path, std::string* error,
                                                  platform::PortReporter report);
    /// Gives up the device's lock; the line keeps its settings, DTR and RTS.
    ~SerialDevicePort() override;

    /// Sends a break (tcsendbreak).
    void send_break() override;
    std::span<const uint8_t> peek() override;
    void on_ready(unsigned events) override;
    /// Never gone for good: a device that went away is watched for and may come back. Lost
    /// while the device is away and every byte it sent before has been taken.
    PortStatus status(bool thorough = false) override;

  private:
    LineSettings read_line() override;
    void write_line(const LineSettings& s) override;
    /// While the device is away: the time until the next look at its path.
    int work_timer_ms() const override;
    std::string end_reason(int err) const override;
    void after_far_end_gone() override;
    /// Opens the path again when it is time to look and it names a device of the kind that
    /// went away (the same driver) that is no session's terminal. A device that is there but
    /// refused is said once.
    void try_reopen();
    /// Says once why the device found at the path is not taken.
    void say_refused(const std::string& why);

    SerialDevicePort(const std::string& path, platform::PortReporter report);
    /// Writes the whole setting value to the device; refusals are ignored.
    void put_on_device();
    /// Drives DTR and RTS from the kept value; a device without modem lines keeps it only.
    void set_modem_lines();
    long next_look_ms_ = 0;  ///< monotonic time of the next reopen attempt
    unsigned major_ = 0;     ///< the driver (major number) of the device first opened
    std::string refused_;    ///< the refusal said last while the device is away
};

/// Opens path exclusively as a serial line (no settings changed). Returns the descriptor, or
/// -1 with *reason set ("No such file or directory", "port busy ...", "not a serial device").
int open_serial_device(const std::string& path, std::string* reason);

}  // namespace wexla::posix
