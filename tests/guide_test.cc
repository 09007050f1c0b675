// Keeps the examples of docs/guide.md working: its definitions (```wexla blocks) are read by
// the built program with the shipped def-files, and its commands followed by an ```output
// block are run and must write exactly that.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace wexla::e2e {
namespace {

const std::string kSource = WEXLA_SOURCE_DIR;

/// A fenced block of the guide: its info string, its text and the line it starts on.
struct Block {
    std::string kind, text;
    int line;
};

std::vector<Block> fenced_blocks(const std::string& markdown) {
    std::vector<Block> blocks;
    std::istringstream in(markdown);
    std::string line;
    int number = 0;
    Block* open = nullptr;
    size_t indent_of_open = 0;
    while (std::getline(in, line)) {
        ++number;
        size_t fence = line.find("```");
        bool only_fence = fence != std::string::npos && line.find_first_not_of(' ') == fence;
        if (open) {
            if (only_fence && line.substr(fence) == "```") {
                open = nullptr;
            } else {
                // Blocks inside list items are indented; the indent is not part of the text.
                size_t indent = 0;
                while (indent < line.size() && indent < indent_of_open && line[indent] == ' ')
                    ++indent;
                open->text += line.substr(indent) + "\n";
            }
        } else if (only_fence) {
            indent_of_open = fence;
            blocks.push_back({line.substr(fence + 3), "", number});
            open = &blocks.back();
        }
    }
    return blocks;
}

class Guide : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string text = read_file(kSource + "/docs/guide.md");
        ASSERT_FALSE(text.empty());
        blocks_ = fenced_blocks(text);
        dir_ = make_temp_dir("guide");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { remove_tree(dir_); }

    std::vector<Block> blocks_;
    std::string dir_;
};

TEST_F(Guide, DefinitionsAreReadWithoutAMessage) {
    // In the order of the guide, as one file.
    std::string script;
    int count = 0;
    for (const Block& b : blocks_) {
        if (b.kind != "wexla") continue;
        script += "( guide.md line " + std::to_string(b.line) + " )\n" + b.text;
        ++count;
    }
    ASSERT_GT(count, 5);
    for (const char* f : {"kernel.def", "wexla.def"})
        write_file(dir_ + "/" + f, read_file(kSource + "/kernel/" + f));
    write_file(dir_ + "/guide.wx", script);
    Ran r = run_program(WEXLA_BINARY, dir_, {"include", "guide.wx", "bye"}, dir_,
                        {"WEXLA_PORT=exec:cat >/dev/null"});
    EXPECT_EQ(r.rc, 0);
    // The guide shows how to replace the shipped init and deinit; no other name is taken twice.
    EXPECT_EQ(r.err, "init isn't unique\ndeinit isn't unique\n");
}

TEST_F(Guide, CommandsWriteWhatTheGuideShows) {
    std::string binary = WEXLA_BINARY;
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {
        "PATH=" + binary.substr(0, binary.rfind('/')) + ":" + (path ? path : "/usr/bin:/bin"),
        "WEXLA=" + kSource + "/kernel"};
    int count = 0;
    for (size_t i = 0; i + 1 < blocks_.size(); ++i) {
        const Block& command = blocks_[i];
        const Block& output = blocks_[i + 1];
        if (command.kind != "sh" || output.kind != "output") continue;
        SCOPED_TRACE("guide.md line " + std::to_string(command.line) + ": " + command.text);
        Ran r = run_program("/bin/sh", dir_, {"-c", command.text}, dir_, env);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, output.text);
        EXPECT_EQ(r.err, "");
        ++count;
    }
    EXPECT_GT(count, 3);
}

// The script of "Scripts in CI", run against the demo host with each of its endings forced.
TEST_F(Guide, CiScriptEndsWithTheStatusOfEachEnding) {
    std::string script;
    for (const Block& b : blocks_)
        if (b.kind == "wexla" && b.text.rfind("( ci.wx:", 0) == 0) script = b.text;
    ASSERT_FALSE(script.empty());
    write_file(dir_ + "/ci.wx", script);
    const std::string host = "exec:sh " + kSource + "/examples/host.sh";
    struct Case {
        const char* ending;
        std::string port, word;
        int rc;
        std::string last_line;
    } cases[] = {
        {"success", host, "ci", 0, "ci: the right host\n"},
        {"wrong answer", "exec:HOST_NAME=other sh " + kSource + "/examples/host.sh", "ci", 1,
         "ci: a wrong answer\n"},
        {"time-out", "exec:sleep 60", "ci", 2, "ci: no answer from the host\n"},
        {"hang-up", "exec:printf 'login: '; exit 7", "ci", 3, "ci: the host hung up, status 7 \n"},
        {"the script failed", host, "ci-chek", 4, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ending);
        Ran r = run_program(WEXLA_BINARY, dir_, {"--strict", "include", "ci.wx", c.word}, dir_,
                            {"WEXLA=" + kSource + "/kernel", "WEXLA_PORT=" + c.port});
        EXPECT_EQ(r.rc, c.rc) << r.out << r.err;
        ASSERT_GE(r.out.size(), c.last_line.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.last_line.size()), c.last_line) << r.out;
        if (c.rc == 4) {
            EXPECT_NE(r.err.find("ci-chek ?\n"), std::string::npos) << r.err;
        }
    }
}

TEST(Readme, TourLogsInToTheDemoHost) {
    // The README's definition of log-in, an indented block, run as the tour says.
    std::string readme = read_file(kSource + "/README.md");
    size_t start = readme.find("    : log-in");
    ASSERT_NE(start, std::string::npos);
    size_t end = readme.find("wait ;\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string script;
    std::istringstream lines(readme.substr(start, end + 7 - start));
    for (std::string line; std::getline(lines, line);) script += line.substr(4) + "\n";

    std::string dir = make_temp_dir("readme");
    ASSERT_FALSE(dir.empty());
    write_file(dir + "/mine.wx", script);
    Ran r = run_program(
        WEXLA_BINARY, dir, {"include", "mine.wx", "log-in", ".\" [in]\"", "bye"}, dir,
        {"WEXLA=" + kSource + "/kernel", "WEXLA_PORT=exec:sh " + kSource + "/examples/host.sh"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.out.find("login: guest\r\nPassword: \r\nHello guest"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("guest@demo$ [in]"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    remove_tree(dir);
}

// The guide's table of settings names picocom's options for each: those options, and the
// names of its maps, are the ones the picocom of the column's version knows.
TEST(GuideTable, PicocomColumnNamesWhatPicocomHas) {
    std::string guide = read_file(kSource + "/docs/guide.md");
    size_t head = guide.find("| Setting | Words | tio 2.5 | picocom 3.1 |");
    ASSERT_NE(head, std::string::npos);
    std::string table = guide.substr(head, guide.find("\n\n", head) - head);
    std::string dir = make_temp_dir("picocom");
    ASSERT_FALSE(dir.empty());
    Ran help = run_program("/bin/sh", dir, {"-c", "picocom --help"}, dir);
    remove_tree(dir);
    ASSERT_NE(help.out.find("picocom v3.1"), std::string::npos) << help.out << help.err;
    std::istringstream rows(table);
    int named = 0;
    for (std::string row; std::getline(rows, row);) {
        std::string cell = row.substr(row.find_last_of('|', row.size() - 2) + 1);
        // `--option` and the map names after --imap and --omap, or alone after a comma.
        std::regex code("`([^`]*)`");
        for (std::sregex_iterator it(cell.begin(), cell.end(), code), end; it != end; ++it) {
            std::istringstream words((*it)[1].str());
            for (std::string w; words >> w;) {
                SCOPED_TRACE(row + ": " + w);
                if (w.rfind("--", 0) == 0) {
                    std::string option = w.substr(2);
                    // The help text marks the short form inside the name: --<e>cho, --e<c>ho.
                    bool found = false;
                    for (size_t at = 0; !found && at <= option.size(); ++at)
                        for (size_t len = 1; !found && at + len <= option.size(); ++len)
                            found = help.out.find("--" + option.substr(0, at) + "<" +
                                                  option.substr(at, len) + ">" +
                                                  option.substr(at + len)) != std::string::npos;
                    found = found || help.out.find("--" + option + " ") != std::string::npos;
                    EXPECT_TRUE(found);
                } else {
                    std::istringstream maps(w);
                    for (std::string map; std::getline(maps, map, ',');)
                        EXPECT_NE(help.out.find("  " + map + " : "), std::string::npos) << map;
                }
                ++named;
            }
        }
    }
    EXPECT_GE(named, 10);
}

// Sizes of the program in the README are those of the build: "N MB" figures beside --strip,
// if it gives any, are within a fifth of what the built program and a stripped copy weigh.
TEST(Readme, SizesOfTheProgramAreThoseOfTheBuild) {
    std::string readme = read_file(kSource + "/README.md");
    size_t strip = readme.find("`--strip` installs");
    ASSERT_NE(strip, std::string::npos);
    std::string paragraph = readme.substr(strip, readme.find("\n\n", strip) - strip);
    std::regex size(R"(([0-9]+(\.[0-9]+)?) MB)");
    std::vector<double> claimed;
    for (std::sregex_iterator it(paragraph.begin(), paragraph.end(), size), end; it != end; ++it)
        claimed.push_back(std::stod((*it)[1].str()));
    if (claimed.empty()) return;  // no figures: nothing to be wrong
    std::string dir = make_temp_dir("sizes");
    ASSERT_FALSE(dir.empty());
    std::string cmd = "strip -o '" + dir + "/wexla' '" WEXLA_BINARY "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    double built = static_cast<double>(read_file(WEXLA_BINARY).size()) / 1e6;
    double stripped = static_cast<double>(read_file(dir + "/wexla").size()) / 1e6;
    remove_tree(dir);
    for (double mb : claimed) {
        bool near = std::abs(mb - built) <= built / 5 || std::abs(mb - stripped) <= stripped / 5;
        EXPECT_TRUE(near) << mb << " MB: the build gives " << built << " MB, " << stripped
                          << " MB stripped";
    }
}

}  // namespace
}  // namespace wexla::e2e
