// wexla-fleet against a lab of real exporters: five hosts, each a network namespace with its
// own ser2net offering four pty devices over RFC 2217, reached from a sixth namespace where
// the fleet runs the login example on all twenty ports. One host is down, one device never
// answers, one host's link loses 5 % of its packets. Nothing leaves the namespaces made here.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "fleet_checks.h"
#include "run_program.h"

namespace wexla::e2e {
namespace {

// Builds a lab namespace with five host namespaces around it, runs the fleet once from inside the
// lab, and compares its reports with the faults that were built in. SetUp makes the lab, then one
// host at a time. Each host's ser2net configuration is written once and read by both its ser2net
// and the fleet, so the names and addresses agree on both sides. What is made goes straight into
// namespaces_ and started_, because TearDown works from those lists even when the set-up stops
// half way.
const std::string kSource = WEXLA_SOURCE_DIR;
constexpr int kHosts = 5, kPortsPerHost = 4;
constexpr int kDownHost = 2, kLossyHost = 5;  // numbered from 1
// Has to be spelled the way port_name() spells host 3, port 4: make_host() compares it with each
// name to choose the device.
const std::string kSilentPort = "h3-p4";      // a device that never answers

std::string port_name(int host, int port) {
    return "h" + std::to_string(host) + "-p" + std::to_string(port);
}

class FleetLab : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "not root: network namespaces cannot be made here";
        for (const char* tool : {"ip", "ser2net", "socat", "nft", "python3", "perl"})
            if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed";
        // The process id keeps two runs at the same time from asking for the same namespace names;
        // every namespace made here has this tag in front.
        tag_ = "wxfleet" + std::to_string(getpid());
        lab_ = tag_ + "-lab";
        std::string out;
        if (shell_output("ip netns add " + lab_, &out) != 0)
            GTEST_SKIP() << "no network namespace can be made here: " << out;
        namespaces_.push_back(lab_);
        dir_ = make_temp_dir("fleet_lab");
        ASSERT_FALSE(dir_.empty());
        run("ip -n " + lab_ + " link set lo up");
        // GTEST_SKIP and ASSERT return only from the function they stand in, so a skip or a fatal
        // failure inside make_host() comes back here as an ordinary return. Both are looked for
        // before the next host is begun.
        for (int h = 1; h <= kHosts && !IsSkipped() && !HasFatalFailure(); ++h) make_host(h);
    }

    void TearDown() override {
        // The socat processes run outside the namespaces made here, so the "ip netns pids" below
        // does not list them; started_ is the way to reach them.
        for (pid_t& pid : started_) end_group(&pid);
        for (const std::string& ns : namespaces_) {
            std::string out;
            // Processes go before the name does: a namespace lives on while a process is in it,
            // and without its name it could no longer be found. xargs -r runs nothing when the
            // list is empty.
            shell_output("ip netns pids " + ns + " | xargs -r kill -9", &out);
            shell_output("ip netns del " + ns, &out);
        }
        remove_tree(dir_);
        std::string left;
        shell_output("ip netns list", &left);
        EXPECT_EQ(left.find(tag_), std::string::npos) << "a namespace was left: " << left;
    }

    // For steps that are expected to work. A failure is fatal to the test but returns only from
    // here, so the caller's next line still runs. Steps that a machine may refuse call
    // shell_output() themselves and skip.
    void run(const std::string& cmd) {
        std::string out;
        ASSERT_EQ(shell_output(cmd, &out), 0) << cmd << "\n" << out;
    }

    std::string host_ns(int h) const { return tag_ + "-h" + std::to_string(h); }
    std::string address(int h) const { return "10.200." + std::to_string(h) + ".2"; }

    // A host: its namespace joined to the lab's by a veth pair, its devices, its ser2net.
    void make_host(int h) {
        const std::string ns = host_ns(h), link = "h" + std::to_string(h);
        const std::string net = "10.200." + std::to_string(h);
        run("ip netns add " + ns);
        namespaces_.push_back(ns);
        run("ip -n " + ns + " link set lo up");
        std::string out;
        // The peer is created directly inside the host's namespace, so all five hosts can call
        // their end eth0 without a clash.
        if (shell_output(
                "ip -n " + lab_ + " link add " + link + " type veth peer name eth0 netns " + ns,
                &out) != 0)
            GTEST_SKIP() << "no veth pair can be made here: " << out;
        run("ip -n " + lab_ + " addr add " + net + ".1/24 dev " + link);
        run("ip -n " + lab_ + " link set " + link + " up");
        run("ip -n " + ns + " addr add " + net + ".2/24 dev eth0");
        // The host that is down: its end of the link never comes up.
        if (h != kDownHost) run("ip -n " + ns + " link set eth0 up");
        if (h == kLossyHost) {
            std::string rules = dir_ + "/loss.nft";
            // numgen yields 0 to 99, and the five values 0 to 4 are dropped. The rule is on both
            // hooks, so each direction loses packets and TCP has to resend them; this host's ports
            // are still expected to pass.
            write_file(rules,
                       "table inet wexla_loss {\n"
                       "  chain in { type filter hook input priority 0; policy accept;\n"
                       "             numgen random mod 100 < 5 drop; }\n"
                       "  chain out { type filter hook output priority 0; policy accept;\n"
                       "              numgen random mod 100 < 5 drop; }\n"
                       "}\n");
            if (shell_output("ip netns exec " + ns + " nft -f '" + rules + "'", &out) != 0)
                GTEST_SKIP() << "nftables cannot take rules here: " << out;
        }
        std::string config = "# host " + std::to_string(h) + "\n";
        for (int p = 1; p <= kPortsPerHost; ++p) {
            const std::string name = port_name(h, p), device = dir_ + "/" + name;
            // The device: a pty whose far side is the demo host (or, for the silent one, a
            // reader that never writes), started once ser2net opens the device.
            std::string far = name == kSilentPort ? "EXEC:cat"
                                                  : "EXEC:sh " + kSource +
                                                        "/examples/host.sh,pty,setsid,ctty,stderr";
            if (h != kDownHost) {
                // A pty is reached through the file system, not the network, so socat needs no
                // namespace. HOST_NAME is the port's name, which ties each transcript checked
                // later to its own port.
                pid_t pid =
                    spawn_in_group({"socat", "PTY,link=" + device + ",rawer,wait-slave", far},
                                   {"HOST_NAME=" + name}, dir_ + "/" + name + ".log");
                ASSERT_GT(pid, 0);
                started_.push_back(pid);
            }
            config += "connection: &" + name + "\n" + "    accepter: telnet(rfc2217),tcp," +
                      address(h) + "," + std::to_string(2000 + p) + "\n" + "    enable: on\n" +
                      "    options:\n      kickolduser: true\n" +
                      "    connector: serialdev,\n              " + device +
                      ",\n              9600n81,local\n";
        }
        // The down host gets its file too, since the fleet must know its four ports to report them
        // as failed.
        write_file(config_file(h), config);
        if (h == kDownHost) return;
        for (int p = 1; p <= kPortsPerHost; ++p) {
            struct stat st;
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // lstat looks at the link socat makes, not at the pty behind it. After 5 s the wait
            // ends without a failure of its own.
            while (lstat((dir_ + "/" + port_name(h, p)).c_str(), &st) != 0 &&
                   std::chrono::steady_clock::now() < end)
                usleep(10000);
        }
        // With -n ser2net stays in the foreground, so the pid kept for TearDown remains the right
        // one.
        pid_t pid = spawn_in_group({"ip", "netns", "exec", ns, "ser2net", "-n", "-u", "-c",
                                    config_file(h), "-P", dir_ + "/" + link + ".pid"},
                                   {}, dir_ + "/" + link + "-ser2net.log");
        ASSERT_GT(pid, 0);
        started_.push_back(pid);
        servers_.push_back(pid);
        // Listening on all four: seen in the namespace's socket table (a probe would open a
        // device and end its session).
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            std::string tcp;
            shell_output("ip netns exec " + ns + " cat /proc/net/tcp", &tcp);
            int listening = 0;
            for (int p = 1; p <= kPortsPerHost; ++p) {
                char want[40];
                // Port 2001 is 07D1 in hex, so the text sought is ":07D1 00000000:0000 0A": local
                // port, no remote end, listening. Each port adds at most 1, so the sum is 4 only
                // when all four are there.
                std::snprintf(want, sizeof want, ":%04X 00000000:0000 0A", 2000 + p);
                listening += tcp.find(want) != std::string::npos;
            }
            if (listening == kPortsPerHost) break;
            ASSERT_LT(std::chrono::steady_clock::now(), end)
                << "ser2net of " << ns << " does not listen\n"
                << read_file(dir_ + "/" + link + "-ser2net.log");
            usleep(20000);
        }
    }

    std::string config_file(int h) const { return dir_ + "/h" + std::to_string(h) + ".yaml"; }

    std::string tag_, lab_, dir_;
    std::vector<std::string> namespaces_;
    std::vector<pid_t> started_, servers_;
};

TEST_F(FleetLab, TwentyPortsOnFiveHostsReportExactlyTheFaultyOnes) {
    // Keep equal to the "40" in the arguments; the limits of 45 s and 60 s below are counted from
    // it.
    const int timeout_s = 40;  // as given to the fleet below
    std::vector<std::string> args = {"netns", "exec", lab_, WEXLA_FLEET_BINARY};
    // -j 20 allows all twenty ports to run at once, so a hanging one holds up no other. --junit
    // stands last because its file name is the next argument added.
    for (std::string a : {"-j", "20", "--timeout", "40", "--tap", "--junit"}) args.push_back(a);
    args.push_back(dir_ + "/report.xml");
    args.push_back("--out");
    args.push_back(dir_ + "/out");
    for (int h = 1; h <= kHosts; ++h) {
        args.push_back("--ser2net");
        args.push_back(config_file(h));
    }
    for (const char* w : {"--", "include"}) args.push_back(w);
    args.push_back(kSource + "/examples/login.wx");
    for (const char* w : {"login", "\" hostname\" run", "\" count 3\" run", "bye"})
        args.push_back(w);
    auto begin = std::chrono::steady_clock::now();
    Ran r = run_program("/usr/sbin/ip", dir_, args, dir_, {"WEXLA=" + kSource + "/kernel"}, "",
                        timeout_s + 20);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(r.rc, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_LT(seconds, timeout_s + 5) << "a run went past the fleet's timeout";

    std::set<std::string> must_fail = {kSilentPort};
    // The silent port and the down host's four make five, leaving 15 of 20 to pass, the lossy
    // host's among them.
    for (int p = 1; p <= kPortsPerHost; ++p) must_fail.insert(port_name(kDownHost, p));

    {
        SCOPED_TRACE("the JUnit report");
        std::string problem;
        auto cases = junit_cases(dir_ + "/report.xml", &problem);
        EXPECT_EQ(problem, "");
        // Checked before the lookups by name below, because [] on a map adds an empty case for a
        // missing name.
        EXPECT_EQ(cases.size(), static_cast<size_t>(kHosts * kPortsPerHost));
        for (const auto& [name, c] : cases)
            EXPECT_EQ(c.failed, must_fail.count(name) == 1) << name << " " << c.message;
        // The host that is down could not be reached (wexla could not start: 1); the device
        // that never answers failed the login's wait (--strict: 4).
        for (int p = 1; p <= kPortsPerHost; ++p)
            EXPECT_EQ(cases[port_name(kDownHost, p)].message.rfind(" 'exit 1' 'exit 1: ", 0), 0u)
                << cases[port_name(kDownHost, p)].message;
        EXPECT_EQ(cases[kSilentPort].message, " 'exit 4' 'exit 4: (no answer from the host)'");
    }
    {
        SCOPED_TRACE("the TAP stream");
        write_file(dir_ + "/report.tap", r.out);
        std::string plan, problem;
        std::vector<std::string> points = tap_points(dir_ + "/report.tap", &plan, &problem);
        EXPECT_EQ(problem, "");
        EXPECT_EQ(plan, "1..20");
        std::set<std::string> failed, passed;
        // "not ok h2-p1" has "ok " at 4, so the name starts at 7; in "ok h1-p1" it starts at 3.
        for (const std::string& p : points)
            (p.rfind("not ok ", 0) == 0 ? failed : passed).insert(p.substr(p.find("ok ") + 3));
        EXPECT_EQ(failed, must_fail);
        EXPECT_EQ(passed.size() + failed.size(), 20u);
        EXPECT_NE(r.out.find("# 15 passed, 5 failed\n"), std::string::npos) << r.out;
    }
    for (int h = 1; h <= kHosts; ++h) {
        for (int p = 1; p <= kPortsPerHost; ++p) {
            const std::string name = port_name(h, p);
            if (must_fail.count(name)) continue;
            EXPECT_EQ(read_file(dir_ + "/out/" + name + "/output.txt"), login_transcript(name))
                << name;
        }
    }
    // The fleet and its runs left nothing in the lab.
    std::string pids;
    // The devices and ser2net run elsewhere, so a process found in the lab's own namespace could
    // only come from the fleet.
    shell_output("ip netns pids " + lab_, &pids);
    EXPECT_EQ(pids, "");
}

}  // namespace
}  // namespace wexla::e2e
