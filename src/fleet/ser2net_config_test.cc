// Tests of the ser2net configuration reader: the files ser2net 4 is configured with (Debian's
// own sample layout among them), the accepters it can be reached through, and the lines it
// refuses, named by number.
#include "fleet/ser2net_config.h"

#include <gtest/gtest.h>

namespace wexla::fleet {
namespace {

// Feeds whole configuration texts to read_ser2net_config and compares the ports, or the exact
// error, that come back. The helper read_ok is for texts that must be accepted: it fails the test
// with the reader's message otherwise, and returns the ports in file order. One large sample
// covers the accepted forms, read once with the accepters' own hosts and again with hosts given; a
// table of small texts covers the refused ones. The file name s.yaml is only a label for origins
// and errors, and no file is opened.
std::vector<Port> read_ok(const std::string& text, const std::string& host = "") {
    std::vector<Port> ports;
    std::string error;
    EXPECT_TRUE(read_ser2net_config(text, "s.yaml", host, &ports, &error)) << error;
    return ports;
}

TEST(Ser2netConfig, ReadsTheConnectionsOfAConfigurationAsSer2netIsGivenIt) {
    // Each connection stands for a different form: a plain accepter, a telnet layer with no host,
    // a value folded over three lines, a disabled connection, a quoted IPv6 address and an alias.
    // The led block and the nested options have to be passed over without an error.
    const std::string text =
        "%YAML 1.1\n"
        "---\n"
        "# Comments, defines, aliases, options, folded values.\n"
        "define: &banner \\r\\nser2net port \\p device \\d [\\B]\\r\\n\\r\\n\n"
        "define: &lab1 \"telnet(rfc2217),tcp,10.0.0.7,3001\"\n"
        "\n"
        "connection: &con0096\n"
        "    accepter: tcp,localhost,2000\n"
        "    enable: on\n"
        "    options:\n"
        "      banner: *banner\n"
        "      kickolduser: true\n"
        "    connector: serialdev,\n"
        "              /dev/ttyS0,\n"
        "              9600n81,local\n"
        "connection: &usb-0   # the first adapter\n"
        "  accepter: telnet(rfc2217),tcp,2001\n"
        "  connector: serialdev,/dev/ttyUSB0,115200n81,local\n"
        "connection: &usb1\n"
        "  accepter: telnet(rfc2217,mode=server),\n"
        "            tcp,\n"
        "            0.0.0.0,2002\n"
        "  connector: serialdev,/dev/ttyUSB1,115200n81,local\n"
        "connection: &off\n"
        "  enable: off\n"
        "  accepter: tcp,2003\n"
        "connection: &v6\n"
        "  accepter: 'telnet,tcp,ipv6,::1,2004'\n"
        "connection: &aliased\n"
        "  accepter: *lab1\n"
        "led: &led1\n"
        "  driver: sysfs\n"
        "  options:\n"
        "    device: \"input4::scrolllock\"\n"
        "...\n";
    std::vector<Port> ports = read_ok(text);
    // Six connections are in the text and the one named off is disabled, so the indexes from 3 on
    // skip it.
    ASSERT_EQ(ports.size(), 5u);
    EXPECT_EQ(ports[0].name, "con0096");
    EXPECT_EQ(ports[0].port, "tcp:localhost:2000");
    // The connection's own line, counted with the directive, the marker, the comment and the blank
    // line before it.
    EXPECT_EQ(ports[0].origin, "s.yaml:7");
    EXPECT_EQ(ports[1].name, "usb-0");
    EXPECT_EQ(ports[1].port, "telnet:localhost:2001");
    EXPECT_EQ(ports[2].port, "telnet:localhost:2002");
    EXPECT_EQ(ports[3].name, "v6");
    // The ipv6 field is skipped, and ::1 gets the brackets that part it from the port.
    EXPECT_EQ(ports[3].port, "telnet:[::1]:2004");
    // The define was quoted, so this also shows that the alias gives the value without its quotes.
    EXPECT_EQ(ports[4].port, "telnet:10.0.0.7:3001");

    // A host given replaces every accepter's.
    ports = read_ok(text, "lab1.example.org");
    ASSERT_EQ(ports.size(), 5u);
    // The colons on both sides show that the given host fills the whole host part, also where the
    // accepter had none or a wildcard.
    for (const Port& p : ports) EXPECT_NE(p.port.find(":lab1.example.org:"), std::string::npos);
    // A bare IPv6 address given as host is bracketed just like one from an accepter.
    EXPECT_EQ(read_ok(text, "fe80::1")[1].port, "telnet:[fe80::1]:2001");
}

TEST(Ser2netConfig, RefusesWhatItCannotReadWithTheLine) {
    // Each text is refused for one reason, and the error is compared in full, line number
    // included. The pair with enable at three and at two spaces shows the two indent errors:
    // deeper than the accepter it reads as a continuation holding a key, shallower it breaks the
    // indent set by the first key.
    const struct {
        std::string text, error;
    } cases[] = {
        {"connection:\n  accepter: tcp,2000\n",
         "s.yaml:1: a connection is named with an anchor: connection: &NAME"},
        {"connection: &a\n  connector: serialdev,/dev/ttyS0\n",
         "s.yaml:1: connection a has no accepter"},
        {"connection: &a\n", "s.yaml:1: connection a has no accepter"},
        {"connection: &a/b\n  accepter: tcp,2000\n",
         "s.yaml:1: the name \"a/b\" has a character other than letters, digits, .-_@"},
        {"connection: &a\n  accepter: tcp,2000\n   enable: on\n",
         "s.yaml:3: a key indented deeper than the one before it"},
        {"connection: &a\n    accepter: tcp,2000\n  enable: on\n",
         "s.yaml:3: indented unlike the other keys of connection a"},
        {"connection: &a\n  accepter: ssl,tcp,2000\n",
         "s.yaml:2: the accepter \"ssl,tcp,2000\" is not telnet or tcp over TCP (ssl)"},
        {"connection: &a\n  accepter: telnet,sctp,2000\n",
         "s.yaml:2: the accepter \"telnet,sctp,2000\" is not telnet or tcp over TCP (sctp)"},
        {"connection: &a\n  accepter: tcp,host,2000,9\n",
         "s.yaml:2: the accepter \"tcp,host,2000,9\" has not the form tcp,[HOST,]PORT"},
        {"connection: &a\n  accepter: tcp,localhost,70000\n",
         "s.yaml:2: the accepter \"tcp,localhost,70000\" has no port number from 1 to 65535"},
        {"connection: &a\n  accepter: tcp,0\n",
         "s.yaml:2: the accepter \"tcp,0\" has no port number from 1 to 65535"},
        {"connection: &a\n  accepter: *nowhere\n", "s.yaml:2: *nowhere is not defined before"},
        {"connection: &a\n  accepter: \"tcp,2000\n", "s.yaml:2: no closing \""},
        {"connection: &a\n  accepter: |\n    tcp,2000\n",
         "s.yaml:2: block scalars (| and >) are not read here"},
        {"connection: &a\n  accepter: [tcp, 2000]\n",
         "s.yaml:2: flow collections ({ } and [ ]) are not read here"},
        {"connection: &a\n  accepter: tcp,2000\n  enable: maybe\n",
         "s.yaml:3: enable is on or off, not \"maybe\""},
        {"\n  accepter: tcp,2000\n", "s.yaml:2: indented where a top-level key was expected"},
        {"- item\n", "s.yaml:1: expected KEY: VALUE, found \"- item\""},
        {"connection: &a\n\t accepter: tcp,2000\n", "s.yaml:2: a tab in the indent"},
        {"include: /etc/ser2net/*.yaml\n",
         "s.yaml:1: include is not followed: give each file with --ser2net"},
        {"define: banner hello\n", "s.yaml:1: define needs &NAME and a value"},
    };
    for (const auto& c : cases) {
        // Prints the text with a failure, since the cases share the same checks.
        SCOPED_TRACE(c.text);
        // Fresh for each case, so that neither a port nor a message can carry over from the one
        // before.
        std::vector<Port> ports;
        std::string error;
        EXPECT_FALSE(read_ser2net_config(c.text, "s.yaml", "", &ports, &error));
        EXPECT_EQ(error, c.error);
        // A refused text must add no ports at all.
        EXPECT_TRUE(ports.empty());
    }
}

}  // namespace
}  // namespace wexla::fleet
