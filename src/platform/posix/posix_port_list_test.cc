// Tests of the serial port list: the by-id links with their devices, then the devices.
#include "platform/posix/posix_port_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace wexla::posix {
namespace {

struct PortList : ::testing::Test {
    void SetUp() override {
        char tmpl[] = "/tmp/wexla_ports_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dev = tmpl;
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dev + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    void link(const std::string& target, const std::string& name) {
        ASSERT_EQ(symlink(target.c_str(), (dev + "/" + name).c_str()), 0) << name;
    }
    std::string listed() {
        std::string s;
        for (const SerialPortEntry& e : list_serial_ports(dev)) {
            std::string path = e.path.substr(dev.size());  // shown below the directory
            s += path + (e.target.empty() ? "" : " -> " + e.target.substr(dev.size())) + "\n";
        }
        return s;
    }
    std::string dev;
};

TEST_F(PortList, NothingThere) { EXPECT_EQ(listed(), ""); }

TEST_F(PortList, ByIdLinksThenAdaptersThenTheUartsThatOpen) {
    ASSERT_EQ(mkdir((dev + "/serial").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dev + "/serial/by-id").c_str(), 0755), 0);
    // Character devices stand in for the device files: /dev/null is one.
    link("/dev/null", "ttyUSB10");
    link("/dev/null", "ttyUSB2");
    link("/dev/null", "ttyACM0");
    link("/dev/null", "ttyS0");              // opens; tells no UART type, so it counts
    link(dev + "/nowhere", "ttyS1");         // a device file with nothing behind it
    link("/dev/null", "ttyUSBx");            // not a numbered device
    std::ofstream(dev + "/ttyACM1") << "x";  // a plain file is no device
    link("../../ttyUSB2", "serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
    link("../../ttyACM0", "serial/by-id/usb-Arduino_Uno_1-if00");
    EXPECT_EQ(listed(),
              "/serial/by-id/usb-Arduino_Uno_1-if00 -> /ttyACM0\n"
              "/serial/by-id/usb-FTDI_FT232R_A1-if00-port0 -> /ttyUSB2\n"
              "/ttyUSB2\n"
              "/ttyUSB10\n"
              "/ttyACM0\n"
              "/ttyS0\n");
}

}  // namespace
}  // namespace wexla::posix
