// End-to-end tests of the example scripts, each run by the built program against a peer of
// our own on an exec: port: the demo host, the modem script, the board's boot console.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace wexla::e2e {
namespace {

const std::string kSource = WEXLA_SOURCE_DIR;

std::string peer(const char* script) {
    return "WEXLA_PORT=exec:sh " + kSource + "/examples/" + script;
}

/// A work directory holding the shipped def-files, with WEXLA naming the source tree, so that
/// "include examples/NAME" finds the scripts as it finds them in an installed tree.
class Examples : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir("examples");
        ASSERT_FALSE(dir_.empty());
        for (const char* f : {"kernel.def", "wexla.def"})
            write_file(dir_ + "/" + f, read_file(kSource + "/kernel/" + f));
    }
    void TearDown() override { remove_tree(dir_); }

    Ran run(const std::vector<std::string>& words, std::vector<std::string> env,
            const std::string& input = "") {
        env.push_back("WEXLA=" + kSource);
        return run_program(WEXLA_BINARY, dir_, words, dir_, env, input);
    }

    std::string dir_;
};

/// Every message is the one line that says the peer has ended; no word failed.
void expect_clean_messages(const std::string& err) {
    std::istringstream lines(err);
    std::string line;
    while (std::getline(lines, line))
        EXPECT_NE(line.find(": port closed: "), std::string::npos) << err;
}

void expect_in(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& p : parts) {
        size_t found = text.find(p, at);
        EXPECT_NE(found, std::string::npos) << "not found, in this order: " << p << "\n" << text;
        if (found != std::string::npos) at = found + p.size();
    }
}

TEST_F(Examples, LoginRunsCommandsAndLogsOut) {
    Ran r = run({"include", "examples/login.wx", "login", "\" hello\" run", "\" count 3\" run",
                 "logout", "bye"},
                {peer("host.sh")});
    EXPECT_EQ(r.rc, 0);
    expect_in(r.out, {"login: guest\r\n", "Password: \r\n", "Hello guest, this is demo.",
                      "guest@demo$ hello\r\nHello, guest!\r\n",
                      "guest@demo$ count 3\r\n1\r\n2\r\n3\r\n", "guest@demo$ exit\r\nGoodbye."});
    EXPECT_EQ(r.out.find("demo\r\n"), std::string::npos) << "the password was shown";
    expect_clean_messages(r.err);
}

TEST_F(Examples, LoginStopsWhenTheHostRefuses) {
    // The demo host refuses an empty user name; the rest of the line is not run.
    Ran r = run({"include", "examples/login.wx", "\" \" \" x\" login-as", "\" hello\" run", "bye"},
                {peer("host.sh")});
    EXPECT_EQ(r.rc, 0);  // the terminal went on, and ended with its input
    expect_in(r.out, {"Login incorrect", "(the host refused the login)\n"});
    EXPECT_EQ(r.out.find("Hello"), std::string::npos);
    expect_clean_messages(r.err);
    // The refusal is a failure, so that an unattended run tells it.
    r = run({"--strict", "include", "examples/login.wx", "\" \" \" x\" login-as", "bye"},
            {peer("host.sh")});
    EXPECT_EQ(r.rc, 4);
    expect_in(r.out, {"(the host refused the login)\n"});
    r = run(
        {"--strict", "include", "examples/login.wx", "login", "\" hello\" run", "logout", "bye"},
        {peer("host.sh")});
    EXPECT_EQ(r.rc, 0) << r.err;
}

TEST_F(Examples, DialHandlesEachAnswerOfTheModem) {
    struct Case {
        const char* answers;
        const char* call;
        bool up;
        int dials;
        std::vector<std::string> shown;
    } cases[] = {
        {"connect", "\" 5551234\" 1 call", true, 1, {"ATDT5551234", "CONNECT"}},
        {"busy busy connect", "\" 5551234\" 3 call", true, 3, {"BUSY", "BUSY", "CONNECT"}},
        {"busy",
         "\" 5551234\" 2 call",
         false,
         2,
         {"BUSY", "BUSY", "(the call did not go through)"}},
        {"nocarrier", "\" 5551234\" 1 call", false, 1, {"NO CARRIER", "did not go through"}},
        {"nodialtone", "\" 5551234\" 1 call", false, 1, {"NO DIALTONE", "did not go through"}},
        // Nobody answers: after dial-seconds the call is hung up.
        {"silent",
         "2 dial-seconds ! \" 5551234\" 1 call",
         false,
         1,
         {"ATDT5551234", "(no answer)", "ATH", "OK", "did not go through"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers);
        Ran r = run({"include", "examples/dial.wx",
                     ": shown if .\" [up]\" else .\" [down]\" then ;", c.call, "shown", "bye"},
                    {peer("modem.sh"), std::string("MODEM_ANSWERS=") + c.answers, "MODEM_DELAY=0"});
        EXPECT_EQ(r.rc, 0);
        std::vector<std::string> shown = c.shown;
        shown.push_back(c.up ? "[up]" : "[down]");
        expect_in(r.out, shown);
        int dials = 0;
        for (size_t at = 0; (at = r.out.find("ATDT", at)) != std::string::npos; ++at) ++dials;
        EXPECT_EQ(dials, c.dials);
        expect_clean_messages(r.err);
    }
}

TEST_F(Examples, DialReportsAModemThatDoesNotAnswer) {
    // A peer that never says OK.
    Ran r = run({"include", "examples/dial.wx", "\" 5551234\" 1 call .", "bye"},
                {"WEXLA_PORT=exec:cat >/dev/null"});
    EXPECT_EQ(r.rc, 0);
    expect_in(r.out, {"(the modem does not answer)", "(the call did not go through)", "0 "});
    EXPECT_EQ(r.out.find("ATDT"), std::string::npos);
}

/// The names of the files in dir that begin with prefix.
std::vector<std::string> files_with_prefix(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

std::string local_day(std::time_t t) {
    char buf[16];
    std::tm tm;
    localtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
    return buf;
}

TEST_F(Examples, BootlogKeepsTheBootConsoleInADatedLog) {
    std::time_t before = std::time(nullptr);
    Ran r = run({"include", "examples/bootlog.wx", "capture", "bye"},
                {peer("device.sh"), "DEVICE_DELAY=0"});
    std::time_t after = std::time(nullptr);
    EXPECT_EQ(r.rc, 0);
    expect_clean_messages(r.err);

    std::vector<std::string> logs = files_with_prefix(dir_, "boot-");
    ASSERT_EQ(logs.size(), 1u);
    const std::string& name = logs[0];
    // boot-YYYYMMDD-hhmmss.log, of the day the capture ran.
    ASSERT_EQ(name.size(), 24u) << name;
    EXPECT_EQ(name.substr(20), ".log");
    std::string day = name.substr(5, 8);
    EXPECT_TRUE(day == local_day(before) || day == local_day(after)) << name;
    EXPECT_EQ(name.substr(14, 6).find_first_not_of("0123456789"), std::string::npos) << name;
    expect_in(r.out, {"(logging to " + name + ")", "boot loader",
                      "wexla-board login:", "(boot log " + name + " closed)"});

    // The log holds the console from the first byte to the prompt, bytes unchanged.
    std::string log = read_file(dir_ + "/" + name);
    EXPECT_EQ(log.rfind("\r\nboot loader 2.1", 0), 0u) << log;
    EXPECT_NE(log.find("[    5.000685] Starting services: network clock shell\r\n"),
              std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 18), "wexla-board login:");
}

TEST_F(Examples, BootlogGivesUpWhenNoPromptComes) {
    Ran r = run({"include", "examples/bootlog.wx", "2 boot-seconds !", "capture", "bye"},
                {peer("device.sh"), "DEVICE_DELAY=10"});
    EXPECT_EQ(r.rc, 0);
    expect_in(r.out, {"(no login prompt)", "closed)"});
    std::vector<std::string> logs = files_with_prefix(dir_, "boot-");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(read_file(dir_ + "/" + logs[0]), "");
}

TEST_F(Examples, MenuDialsAndLogsInTheChosenSession) {
    const std::vector<std::string> session = {"include",        "examples/menu.wx", "menu",
                                              "\" hello\" run", "logout",           "bye"};
    const std::vector<std::string> no_session = {"include", "examples/menu.wx", "menu", "bye"};
    struct Case {
        const char* keys;
        const std::vector<std::string>& words;
        std::vector<std::string> shown;
    } cases[] = {
        // An unknown key shows the menu again; 2 is the operator's session.
        {"7\r2\r",
         session,
         {"Your choice: 7", "Your choice: 2", "ATDT5550101", "login: operator",
          "operator@demo$ hello\r\nHello, operator!", "Goodbye."}},
        {"1\r", session, {"Your choice: 1", "login: guest", "guest@demo$ hello", "Goodbye."}},
        {"q\r", no_session, {"Your choice: q"}},
        // The input ends before a choice: the menu ends, it does not spin.
        {"", no_session, {"Your choice: "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        Ran r = run(c.words, {peer("modem.sh"), "MODEM_DELAY=0"}, c.keys);
        EXPECT_EQ(r.rc, 0);
        expect_in(r.out, c.shown);
        if (&c.words == &no_session) {
            EXPECT_EQ(r.out.find("ATZ"), std::string::npos);
            EXPECT_EQ(r.err, "");
        } else {
            expect_clean_messages(r.err);
        }
    }
}

}  // namespace
}  // namespace wexla::e2e
