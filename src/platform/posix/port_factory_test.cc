// Tests of choosing the port backend from the port value and from WEXLA_PORT.
#include "platform/posix/port_factory.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/posix/exec_port.h"
#include "platform/posix/port_test_util.h"
#include "platform/posix/replay_port.h"
#include "platform/posix/serial_port.h"
#include "testing/temp_path.h"

namespace wexla::posix {
namespace {

TEST(PortFactory, ValuesThatOpenNothing) {
    struct Case {
        const char* value;
        const char* error;
    };
    // Several rows differ in how far opening gets. The by-path name has colons but starts with a
    // slash, so it must fail as a missing device and not as an unknown scheme. /dev/null exists,
    // so it gets past the missing-file error and is refused for its kind, and 165536 is one more
    // than the largest port number.
    const Case kCases[] = {
        {"", ""},
        {"foo:bar",
         "foo:bar: unknown port type \"foo:\" (use a device path, exec:, tcp:, telnet:, unix:, "
         "stdio: or replay:)"},
        {"/dev/wexla-missing", "/dev/wexla-missing: No such file or directory"},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:9",
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:9: No such file or directory"},
        {"/dev/null", "/dev/null: not a serial device"},
        // A device name alone is the device in /dev.
        {"null", "/dev/null: not a serial device"},
        {"wexla-missing0", "/dev/wexla-missing0: No such file or directory"},
        {"exec:", "exec:: no command given"},
        {"tcp:nowhere", "tcp:nowhere: expected HOST:PORT"},
        {"telnet:nowhere", "telnet:nowhere: expected HOST:PORT"},
        {"telnet:127.0.0.1:165536", "telnet:127.0.0.1:165536: port 165536 is outside 1-65535"},
        {"replay:", "replay:: no session file named (replay:FILE)"},
        {"replay:/nonexistent/s.txt", "replay:/nonexistent/s.txt: No such file or directory"},
        {"unix:", "unix:: expected the path of a socket"},
        {"unix:/nonexistent/s", "unix:/nonexistent/s: No such file or directory"},
        {"unix:/dev/null", "unix:/dev/null: Connection refused"},
        {"stdio:x", "stdio:x: nothing may follow stdio:"},
        // The tests run with no stdio: port value: nothing was kept for it.
        {"stdio:", "stdio:: standard input and output were not kept for the port"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        // Starting with old text shows that each call replaces the error, and that the empty value
        // clears it.
        std::string error = "stale";
        EXPECT_EQ(open_port(c.value, &error, nullptr), nullptr);
        EXPECT_EQ(error, c.error);
    }
}

TEST(PortFactory, EachFormOpensItsBackend) {
    // Declared before the ports, so it is destroyed after them and the master stays open for as
    // long as the serial port lives.
    posix::testing::PtyPair pty;
    std::string error;
    auto serial = open_port(pty.path, &error, nullptr);
    // dynamic_cast of a null pointer gives null, so a port that failed to open is reported here
    // with its error text instead of crashing the test.
    EXPECT_NE(dynamic_cast<posix::SerialDevicePort*>(serial.get()), nullptr) << error;
    auto exec = open_port("exec:cat", &error, nullptr);
    EXPECT_NE(dynamic_cast<posix::ExecPort*>(exec.get()), nullptr) << error;
    // A header and an end line are enough of a session for the replay port to open.
    std::string session = fake::write_temp("session", "wexla-session 1\n0 end\n");
    auto replay = open_port("replay:" + session, &error, nullptr);
    EXPECT_NE(dynamic_cast<posix::ReplayPort*>(replay.get()), nullptr) << error;
}

TEST(PortFactory, EnvironmentNamesThePort) {
    const char* saved = std::getenv("WEXLA_PORT");
    // The text is copied because setenv and unsetenv may invalidate the pointer getenv returned;
    // afterwards saved only tells whether the variable was set.
    std::string keep = saved ? saved : "";
    std::string error = "stale";
    unsetenv("WEXLA_PORT");
    EXPECT_EQ(open_port_from_env(&error, nullptr), nullptr);
    EXPECT_EQ(error, "");

    // Set but empty must give the same result as unset.
    setenv("WEXLA_PORT", "", 1);
    EXPECT_EQ(open_port_from_env(&error, nullptr), nullptr);
    EXPECT_EQ(error, "");

    setenv("WEXLA_PORT", "/dev/wexla-missing", 1);
    EXPECT_EQ(open_port_from_env(&error, nullptr), nullptr);
    EXPECT_EQ(error, "/dev/wexla-missing: No such file or directory");

    setenv("WEXLA_PORT", "exec:cat", 1);
    // The port is a temporary, so the command's port is closed again within this statement.
    EXPECT_NE(open_port_from_env(&error, nullptr), nullptr) << error;

    // The checks above are EXPECT, not ASSERT, so a failed one still reaches this restoration and
    // later tests see the variable as it was.
    if (saved)
        setenv("WEXLA_PORT", keep.c_str(), 1);
    else
        unsetenv("WEXLA_PORT");
}

}  // namespace
}  // namespace wexla::posix
