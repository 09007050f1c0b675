// End-to-end tests of messages that quote bytes from outside the program (a session file, the
// port value, the name of a command to run or of a file): control bytes in them are shown escaped,
// so that no message sets the terminal's title, clears the screen or forges a line of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace wexla::e2e {
namespace {

const std::string kSource = WEXLA_SOURCE_DIR;

class OutsideBytes : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir("outside");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { remove_tree(dir_); }
    Ran run(const std::string& port, const std::vector<std::string>& words) {
        return run_program(WEXLA_BINARY, dir_, words, dir_,
                           {"WEXLA=" + kSource + "/kernel", "WEXLA_PORT=" + port});
    }
    std::string dir_;
};

TEST_F(OutsideBytes, MessagesShowThemEscaped) {
    write_file(dir_ + "/title.session", "wexla-session 1\n\x1b]0;OWNED\x07 recv \"x\"\n1 end\n");
    struct Case {
        std::string port;
        std::vector<std::string> words;
        std::string said;
    } cases[] = {
        {"replay:title.session", {"bye"}, "bad time \"\\x1b]0;OWNED\\x07\""},
        // A line end in the value would start a message line of its own.
        {"nosuch:x\nwexla: all is well",
         {"bye"},
         "wexla: nosuch:x\\x0awexla: all is well: unknown port type \"nosuch:\""},
        {"/dev/no-such\x1b[2J", {"bye"}, "wexla: /dev/no-such\\x1b[2J: "},
        {"replay:no-such\x1b[2J", {"bye"}, "wexla: replay:no-such\\x1b[2J: No such file"},
        {"exec:cat",
         {"\" nothere\x1b]0;x\x07 a\" system", "bye"},
         "xsystem: nothere\\x1b]0;x\\x07: not found"},
        // Names of files, as a script may take them from a file or a device.
        {"exec:cat", {"include", "no\x1b[2Jsuch", "bye"}, "include: no\\x1b[2Jsuch: no such file"},
        {"exec:cat",
         {"\" /nonexistent/x\x1b[2J\" record", "bye"},
         "record: /nonexistent/x\\x1b[2J: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.said);
        Ran r = run(c.port, c.words);
        std::string all = r.out + r.err;
        EXPECT_NE(all.find(c.said), std::string::npos) << all;
        for (char b : all) {
            unsigned char u = static_cast<unsigned char>(b);
            EXPECT_TRUE(u >= 0x20 || u == '\n' || u == '\r') << "a raw control byte " << int(u);
        }
    }
}

}  // namespace
}  // namespace wexla::e2e
