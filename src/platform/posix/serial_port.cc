// Serial device: exclusive open, raw mode, line codes, any rate, modem lines and break.
#include "platform/posix/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/posix/monotonic.h"
#include "platform/posix/serial_rate.h"
#include "platform/posix/serial_settings.h"
#include "platform/posix/tty_owner.h"

namespace wexla::posix {

namespace {

constexpr int kLookEveryMs = 250;
// How long a break waits at most for the bytes queued before it to reach the kernel.
constexpr int kBreakWaitMs = 2000;

}  // namespace

int open_serial_device(const std::string& path, std::string* reason) {
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *reason = errno == EBUSY ? "port busy (in use by another program)" : std::strerror(errno);
        return -1;
    }
    termios t;
    if (tcgetattr(fd, &t) != 0) {
        *reason = "not a serial device";
        close(fd);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *reason =
            errno == EWOULDBLOCK ? "port busy (in use by another program)" : std::strerror(errno);
        close(fd);
        return -1;
    }
    // Keeps out later opens by other programs that do not take the lock (root excepted).
    ioctl(fd, TIOCEXCL);
    return fd;
}

std::unique_ptr<SerialDevicePort> SerialDevicePort::open(const std::string& path,
                                                         std::string* error,
                                                         platform::PortReporter report) {
    std::string reason;
    int fd = open_serial_device(path, &reason);
    if (fd < 0) {
        *error = path + ": " + reason;
        return nullptr;
    }
    std::unique_ptr<SerialDevicePort> port(new SerialDevicePort(path, std::move(report)));
    termios found{};
    tcgetattr(fd, &found);
    LineSettings& kept = port->kept();
    read_line_codes(found, kept);
    // A device left at rate 0 (hang up) starts at the default rate instead.
    uint32_t rate = 0;
    if (get_any_rate(fd, &rate) != 0) rate = speed_rate(cfgetospeed(&found));
    if (rate != 0) kept.rate = rate;
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == 0) {
        kept.dtr = (lines & TIOCM_DTR) != 0;
        kept.rts = (lines & TIOCM_RTS) != 0;
    }
    struct stat st;
    if (fstat(fd, &st) == 0) port->major_ = major(st.st_rdev);
    port->attach(fd);
    port->put_on_device();
    return port;
}

SerialDevicePort::SerialDevicePort(const std::string& path, platform::PortReporter report)
    : FdPort(path, std::move(report)) {
    keep_queue_when_gone_ = true;
}

SerialDevicePort::~SerialDevicePort() {
    if (fd() < 0) return;
    // The line keeps its settings, DTR and RTS after the program ends (HUPCL is off), so a
    // call that a script set up survives the close.
    ioctl(fd(), TIOCNXCL);
}

void SerialDevicePort::set_modem_lines() {
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ioctl(fd(), kept().dtr ? TIOCMBIS : TIOCMBIC, &dtr);
    ioctl(fd(), kept().rts ? TIOCMBIS : TIOCMBIC, &rts);
}

void SerialDevicePort::put_on_device() {
    if (fd() < 0) return;
    termios t;
    if (tcgetattr(fd(), &t) != 0) return;
    make_raw_line(t);
    apply_line_codes(t, kept());
    t.c_cflag &= ~HUPCL;
    speed_t code;
    uint32_t rate = kept().rate;
    bool standard = standard_speed(rate, &code);
    if (standard) {
        cfsetispeed(&t, code);
        cfsetospeed(&t, code);
    }
    // Some drivers reset the modem lines when the settings change: set them on both sides.
    set_modem_lines();
    tcsetattr(fd(), TCSANOW, &t);
    if (!standard && rate != 0) set_any_rate(fd(), rate);
    set_modem_lines();
}

void SerialDevicePort::write_line(const LineSettings&) { put_on_device(); }

LineSettings SerialDevicePort::read_line() {
    LineSettings now = kept();
    termios t;
    if (fd() < 0 || tcgetattr(fd(), &t) != 0) return now;
    read_line_codes(t, now);
    uint32_t r = 0;
    if (get_any_rate(fd(), &r) == 0 || (r = speed_rate(cfgetospeed(&t))) != 0) now.rate = r;
    int lines = 0;
    if (ioctl(fd(), TIOCMGET, &lines) == 0) {
        now.dtr = (lines & TIOCM_DTR) != 0;
        now.rts = (lines & TIOCM_RTS) != 0;
    }
    return now;
}

void SerialDevicePort::send_break() {
    // The break follows every byte sent before it: the queue goes to the kernel first (for
    // a while at most), which sends what it holds before the break.
    long until = now_ms() + kBreakWaitMs;
    for (;;) {
        flush();
        long left = until - now_ms();
        if (fd() < 0 || gone() || queued() == 0 || left <= 0) break;
        // Paced, the next byte waits for its time; else for room in the kernel.
        int paced = next_send_ms();
        pollfd p{fd(), static_cast<short>(paced > 0 ? 0 : POLLOUT), 0};
        int wait = paced > 0 && paced < left ? paced : static_cast<int>(left);
        if (poll(&p, 1, wait) < 0 && errno != EINTR) break;
    }
    if (fd() >= 0) tcsendbreak(fd(), 0);
}

std::string SerialDevicePort::end_reason(int err) const {
    return FdPort::end_reason(err) + " (watching for the device to come back)";
}

void SerialDevicePort::after_far_end_gone() {
    FdPort::after_far_end_gone();
    next_look_ms_ = now_ms() + kLookEveryMs;
}

void SerialDevicePort::try_reopen() {
    if (!gone()) return;
    long now = now_ms();
    if (now < next_look_ms_) return;
    next_look_ms_ = now + kLookEveryMs;
    // The kernel hands a freed terminal number to whoever asks next: what is at the path now
    // may be another program's terminal. It is looked at before it is opened, as opening it
    // takes it for this program alone.
    struct stat before;
    if (stat(name().c_str(), &before) != 0 || !S_ISCHR(before.st_mode)) return;
    if (major_ != 0 && major(before.st_rdev) != major_) {
        say_refused("not reopened: now a device of another kind");
        return;
    }
    if (is_controlling_terminal(before.st_rdev)) {
        say_refused("not reopened: now the terminal of another session");
        return;
    }
    std::string reason;
    int fd = open_serial_device(name(), &reason);
    if (fd < 0) return;  // not there yet (or not ready): look again later
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_rdev != before.st_rdev) {
        // Replaced between the look and the open: look again later. (The lock and TIOCEXCL
        // go with the descriptor; TIOCNXCL first, as the device is not ours.)
        ioctl(fd, TIOCNXCL);
        close(fd);
        return;
    }
    refused_.clear();
    attach(fd);
    put_on_device();
    say("port reopened");
    flush();
}

void SerialDevicePort::say_refused(const std::string& why) {
    if (refused_ == why) return;
    refused_ = why;
    say(why);
}

std::span<const uint8_t> SerialDevicePort::peek() {
    try_reopen();
    return FdPort::peek();
}

void SerialDevicePort::on_ready(unsigned events) {
    try_reopen();
    FdPort::on_ready(events);
}

PortStatus SerialDevicePort::status(bool thorough) {
    PortStatus s = FdPort::status(thorough);
    s.gone = false;
    return s;
}

int SerialDevicePort::work_timer_ms() const {
    if (!gone()) return -1;
    long left = next_look_ms_ - now_ms();
    return left <= 0 ? 0 : static_cast<int>(left);
}

}  // namespace wexla::posix
