// The port value's forms and the backend each one opens.
#include "platform/posix/port_factory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/posix/exec_port.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/replay_port.h"
#include "platform/posix/serial_port.h"
#include "platform/posix/stdio_port.h"
#include "platform/posix/tcp_port.h"
#include "platform/posix/telnet_port.h"
#include "platform/posix/unix_port.h"

namespace wexla::posix {

namespace {

// The scheme of "scheme:rest" (letters, then letters, digits, '+', '-', '.'), or "" when
// the value is a path: "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1" holds colons too.
std::string scheme_of(const std::string& value) {
    size_t colon = value.find(':');
    if (colon == std::string::npos || colon == 0) return "";
    // Comparing ASCII ranges keeps the result independent of the locale, unlike isalpha.
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(value[0])) return "";
    // A slash before the colon fails this test, so a relative path such as "dir/a:b" is still a
    // path, while "a:b" has the scheme "a".
    for (size_t i = 1; i < colon; ++i) {
        char c = value[i];
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return "";
    }
    // Case is kept, so "TCP:host:23" yields "TCP", which matches no backend and ends as an unknown
    // port type.
    return value.substr(0, colon);
}

}  // namespace

std::unique_ptr<Driver> open_port(const std::string& value, std::string* error,
                                  platform::PortReporter report, int rows, int cols) {
    // Cleared before anything else, because a null result with an empty error is how callers
    // recognise that no port is configured.
    error->clear();
    if (value.empty()) return nullptr;
    std::string scheme = scheme_of(value);
    // Only the first colon splits the value: "tcp:host:23" leaves "host:23" for the backend to
    // take apart.
    std::string rest = scheme.empty() ? value : value.substr(scheme.size() + 1);
    if (scheme.empty()) {
        // A device name alone, as ttyUSB0, names the device in /dev.
        std::string path = value.find('/') == std::string::npos ? "/dev/" + value : value;
        // The backend gets the completed path, so its errors name "/dev/null" even when the value
        // was just "null".
        return posix::SerialDevicePort::open(path, error, std::move(report));
    }
    // Backends receive the whole value beside the rest, which lets an error begin with what the
    // user wrote. Moving report in several branches is fine, since each of them returns.
    if (scheme == "exec")
        return posix::ExecPort::open(value, rest, error, std::move(report), rows, cols);
    if (scheme == "tcp") return posix::TcpPort::open(value, rest, error, std::move(report));
    if (scheme == "telnet") return posix::TelnetPort::open(value, rest, error, std::move(report));
    if (scheme == "replay") return posix::ReplayPort::open(value, rest, error, std::move(report));
    if (scheme == "unix") return posix::UnixPort::open(value, rest, error, std::move(report));
    if (scheme == "stdio") return posix::StdioPort::open(value, rest, error, std::move(report));
    *error = value + ": unknown port type \"" + scheme +
             ":\" (use a device path, exec:, tcp:, telnet:, unix:, stdio: or replay:)";
    return nullptr;
}

std::unique_ptr<Driver> open_port_from_env(std::string* error, platform::PortReporter report) {
    const char* value = std::getenv("WEXLA_PORT");
    int rows, cols;
    terminal_window_size(STDIN_FILENO, &rows, &cols);
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    return open_port(value ? value : "", error, std::move(report), rows, cols);
}

}  // namespace wexla::posix
