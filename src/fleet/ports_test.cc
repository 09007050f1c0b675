// Tests of the ports file: words and quotes, the environment of a port, and the line-numbered
// reasons a file is refused.
#include "fleet/ports.h"

#include <gtest/gtest.h>

namespace wexla::fleet {
namespace {

// Exercises ports.cc through its public functions: a good file read and written back, bad lines
// refused, and the checks over a whole list. The first test carries its ports through
// read_ports_file, ports_line and read_ports_file again, so reader and writer are held to the same
// rules. Each read is given a file name of its own choosing, which shows up again in origins and
// errors. Error texts are compared in full, so a change of wording in ports.cc has to be made here
// too.
TEST(PortsFile, ReadsNamesPortsQuotedWordsAndEnvironment) {
    const std::string text =
        "# the lab\n"
        "\n"
        "rack1-a  /dev/ttyUSB0\n"
        "rack1-b\ttelnet:lab1:2001  BOARD=imx8 USER=root   # a comment\n"
        "host \"exec:sh examples/host.sh\" HOST_NAME='a b' Q=\"say \\\"hi\\\" \\\\ \"\r\n"
        "joined \"exec:a\"'b c' EMPTY=\n"
        "  indented tcp:[::1]:23#not-a-comment\n";
    std::vector<Port> ports;
    std::string error;
    ASSERT_TRUE(read_ports_file(text, "lab.txt", &ports, &error)) << error;
    // Seven lines give five ports. The comment and the empty line give none but are counted, so
    // the first port is at lab.txt:3.
    ASSERT_EQ(ports.size(), 5u);
    EXPECT_EQ(ports[0].name, "rack1-a");
    EXPECT_EQ(ports[0].port, "/dev/ttyUSB0");
    EXPECT_TRUE(ports[0].env.empty());
    EXPECT_EQ(ports[0].origin, "lab.txt:3");
    EXPECT_EQ(ports[1].port, "telnet:lab1:2001");
    using Env = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(ports[1].env, (Env{{"BOARD", "imx8"}, {"USER", "root"}}));
    EXPECT_EQ(ports[2].port, "exec:sh examples/host.sh");
    EXPECT_EQ(ports[2].env, (Env{{"HOST_NAME", "a b"}, {"Q", "say \"hi\" \\ "}}));
    EXPECT_EQ(ports[3].port, "exec:ab c");
    EXPECT_EQ(ports[3].env, (Env{{"EMPTY", ""}}));
    // A # inside a word is part of it; only a word beginning with # starts a comment.
    EXPECT_EQ(ports[4].port, "tcp:[::1]:23#not-a-comment");
    EXPECT_EQ(ports[4].origin, "lab.txt:7");

    // Written back as lines of a ports file, they read the same.
    std::string again;
    for (const Port& p : ports) again += ports_line(p) + "\n";
    EXPECT_EQ(ports_line(ports[2]),
              "host 'exec:sh examples/host.sh' HOST_NAME='a b' Q='say \"hi\" \\ '");
    // The text differs from what was read, the values do not: two joined pieces come back as one
    // quoted word, and EMPTY= as EMPTY=''.
    EXPECT_EQ(ports_line(ports[3]), "joined 'exec:ab c' EMPTY=''");
    // The ports above never need double quotes when written. This one holds a single quote, which
    // forces them, along with a backslash before each " and \.
    ports.push_back({"q", "exec:echo it's \"so\" \\", {{"K", "#"}}, ""});
    EXPECT_EQ(ports_line(ports.back()), "q \"exec:echo it's \\\"so\\\" \\\\\" K='#'");
    again += ports_line(ports.back()) + "\n";
    std::vector<Port> reread;
    ASSERT_TRUE(read_ports_file(again, "again", &reread, &error)) << error << "\n" << again;
    ASSERT_EQ(reread.size(), ports.size());
    // The origin is not compared: it names the file and line of each read, so it differs.
    for (size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(reread[i].name, ports[i].name);
        EXPECT_EQ(reread[i].port, ports[i].port);
        EXPECT_EQ(reread[i].env, ports[i].env);
    }
}

TEST(PortsFile, RefusesABadLineWithItsNumberAndReadsNothing) {
    const struct {
        std::string line, error;
    } cases[] = {
        {"lonely", "f:2: a port needs a name and a port: NAME PORT [KEY=VALUE ...]"},
        {"a \"exec:sh", "f:2: no closing \""},
        {"a 'exec:sh", "f:2: no closing '"},
        {"../up tcp:h:1", "f:2: a name beginning with '.'"},
        {"a/b tcp:h:1", "f:2: the name \"a/b\" has a character other than letters, digits, .-_@"},
        {"-x tcp:h:1", "f:2: a name beginning with '-'"},
        {"'' tcp:h:1", "f:2: an empty name"},
        {"a ''", "f:2: an empty port for a"},
        {"a tcp:h:1 NOVALUE", "f:2: \"NOVALUE\" is not KEY=VALUE"},
        {"a tcp:h:1 1X=2", "f:2: the variable name 1X begins with a digit"},
        {"a tcp:h:1 A-B=2",
         "f:2: the variable name A-B has a character other than letters, digits, _"},
        {"a tcp:h:1 =2", "f:2: an empty variable name"},
        {"a tcp:h:1 WEXLA_PORT=x", "f:2: WEXLA_PORT is set by the fleet itself"},
        {"a tcp:h:1 WEXLA_FLEET_NAME=x", "f:2: WEXLA_FLEET_NAME is set by the fleet itself"},
        {std::string("a tcp:h:1\0", 10), "f:2: a NUL byte"},
        {std::string(101, 'n') + " tcp:h:1", "f:2: a name longer than 100 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The port already in the vector tells an untouched list from a cleared one: exactly this
        // one must remain.
        std::vector<Port> ports = {{"kept", "tcp:h:1", {}, "earlier"}};
        std::string error;
        EXPECT_FALSE(
            read_ports_file("good tcp:h:2\n" + c.line + "\nlater tcp:h:3\n", "f", &ports, &error));
        EXPECT_EQ(error, c.error);
        ASSERT_EQ(ports.size(), 1u) << "a file with a bad line adds no port";
    }
}

TEST(PortsFile, TheWholeListNeedsAPortAndNoNameTwice) {
    std::vector<Port> ports;
    std::string error;
    EXPECT_FALSE(check_ports(ports, &error));
    EXPECT_EQ(error, "no ports to run");
    ASSERT_TRUE(read_ports_file("a tcp:h:1\nb tcp:h:2\n", "one", &ports, &error));
    ASSERT_TRUE(read_ports_file("\nc tcp:h:3\na tcp:h:4\n", "two", &ports, &error));
    EXPECT_FALSE(check_ports(ports, &error));
    EXPECT_EQ(error, "two:3: the name a is taken already (at one:1)");
    // Taking off the last port removes the second a and leaves a, b and c.
    ports.pop_back();
    EXPECT_TRUE(check_ports(ports, &error));
}

}  // namespace
}  // namespace wexla::fleet
