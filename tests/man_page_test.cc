// Checks the manual page: it renders without a warning, and it covers every option of the
// program's own help text, every environment variable and every exit code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace wexla::e2e {
namespace {

const std::string kPage = std::string(WEXLA_SOURCE_DIR) + "/man/wexla.1";

class ManPage : public ::testing::Test {
  protected:
    void SetUp() override {
        // CI installs groff-base; a developer's machine may lack it.
        if (std::system("command -v groff >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "groff is not installed";
        dir_ = make_temp_dir("man");
        ASSERT_FALSE(dir_.empty());
        page_ = read_file(kPage);
        ASSERT_FALSE(page_.empty());
    }
    void TearDown() override { remove_tree(dir_); }

    /// Runs groff on the page with all warnings on; its standard error in *warnings.
    int render(const std::string& options, std::string* text, std::string* warnings) {
        std::string cmd = "groff -man -Tutf8 -ww " + options + " '" + kPage + "' >'" + dir_ +
                          "/out' 2>'" + dir_ + "/err'";
        int rc = std::system(cmd.c_str());
        *text = read_file(dir_ + "/out");
        *warnings = read_file(dir_ + "/err");
        return rc;
    }

    std::string dir_, page_;
};

TEST_F(ManPage, RendersWithoutWarnings) {
    std::string text, warnings;
    EXPECT_EQ(render("-z", &text, &warnings), 0);
    EXPECT_EQ(warnings, "");
    // Narrow and wide pages too: a line that cannot be broken warns only at some widths.
    for (const char* width : {"-rLL=60n", "-rLL=120n"}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(render(std::string(width) + " -P-cbou", &text, &warnings), 0);
        EXPECT_EQ(warnings, "");
        for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "THE TERMINAL",
                                    "ENVIRONMENT", "FILES", "EXIT STATUS", "EXAMPLES"})
            EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos) << section;
    }
}

TEST_F(ManPage, CoversTheOptionsVariablesAndExitCodes) {
    // Every option of the help text, as a tagged paragraph of its own.
    Ran help = run_program(WEXLA_BINARY, dir_, {"-h"}, dir_);
    ASSERT_EQ(help.rc, 2);
    std::istringstream lines(help.out);
    std::string line;
    // The synopsis reads as the usage line, its placeholders in italics instead of <>.
    std::getline(lines, line);
    std::string synopsis;
    for (char c : line.substr(line.find("wexla")))
        if (c != '<' && c != '>') synopsis += c;
    std::string text, warnings;
    ASSERT_EQ(render("-P-cbou", &text, &warnings), 0);
    EXPECT_NE(text.find("SYNOPSIS\n       " + synopsis + "\n"), std::string::npos) << synopsis;
    int options = 0;
    while (std::getline(lines, line)) {
        ASSERT_GE(line.size(), 4u);
        std::string letter = line.substr(3, 1);
        SCOPED_TRACE(line);
        bool tagged = page_.find(".TP\n.B \\-" + letter + "\n") != std::string::npos ||
                      page_.find(".TP\n.BI \\-" + letter + " ") != std::string::npos ||
                      page_.find(".TP\n.BR \\-" + letter + " ") != std::string::npos;
        EXPECT_TRUE(tagged);
        ++options;
    }
    EXPECT_EQ(options, 6);
    EXPECT_NE(page_.find(".B \\-?"), std::string::npos);
    // And every long option that --help lists.
    Ran more = run_program(WEXLA_BINARY, dir_, {"--help"}, dir_);
    ASSERT_EQ(more.rc, 0);
    std::istringstream long_lines(more.out);
    int long_options = 0;
    while (std::getline(long_lines, line)) {
        if (line.rfind("  --", 0) != 0) continue;
        std::string name = line.substr(4, line.find(' ', 4) - 4);
        EXPECT_NE(page_.find(".TP\n.B \\-\\-" + name + "\n"), std::string::npos) << name;
        ++long_options;
    }
    EXPECT_GE(long_options, 3);

    size_t env = page_.find(".SH ENVIRONMENT"), files = page_.find(".SH FILES");
    ASSERT_LT(env, files);
    std::string environment = page_.substr(env, files - env);
    for (const char* var : {"WEXLA_PORT", "WEXLA", "HOME", "ETC", "TMP", "PATH", "COMSPEC",
                            "exec:", "tcp:", "telnet:"})
        EXPECT_NE(environment.find(var), std::string::npos) << var;

    size_t exit = page_.find(".SH EXIT STATUS"), examples = page_.find(".SH EXAMPLES");
    ASSERT_LT(exit, examples);
    std::string status = page_.substr(exit, examples - exit);
    for (const char* code : {"0", "1", "2", "3", "4"})
        EXPECT_NE(status.find(std::string(".TP\n.B ") + code + "\n"), std::string::npos) << code;
}

// A request run into the text before it (a missing line break) renders as words and takes
// the entry it began with it: no request name may show in the text, and each port form has a
// tagged paragraph of its own, as the help text names them.
TEST_F(ManPage, NoRequestShowsInTheTextAndEachPortFormHasItsEntry) {
    std::string text, warnings;
    ASSERT_EQ(render("-P-cbou", &text, &warnings), 0);
    const std::regex request(
        R"((^|[^A-Za-z0-9])\.(TP|B|BI|BR|RB|I|IR|RI|SH|SS|PP|IP|nf|fi|RS|RE)\b)");
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(std::regex_search(line, request)) << line;
    Ran more = run_program(WEXLA_BINARY, dir_, {"--help"}, dir_);
    ASSERT_EQ(more.rc, 0);
    for (const char* form : {"exec:", "tcp:", "telnet:", "replay:"}) {
        SCOPED_TRACE(form);
        EXPECT_NE(page_.find(std::string(".TP\n.BI ") + form), std::string::npos);
        EXPECT_NE(more.out.find(form), std::string::npos);
    }
}

// The mends made for Linux are named where a user meets them, and in the design's list of what
// is kept or mended on purpose.
TEST_F(ManPage, NamesTheMendsMadeForLinux) {
    std::string design = read_file(std::string(WEXLA_SOURCE_DIR) + "/docs/design.md");
    size_t kept = design.find("## Behaviours kept on purpose");
    ASSERT_NE(kept, std::string::npos);
    design = design.substr(kept, design.find("\n## ", kept + 1) - kept);
    struct Mend {
        const char* page;
        const char* design;
    } mends[] = {
        {"DEL, which the Backspace key of a\nLinux terminal sends, is taken as Backspace",
         "DEL, which the Backspace key of a Linux terminal sends, is Backspace"},
        {"so no half character is ever stored", "so no half of a double-byte"},
        {"last element of a program's path only", "last\nelement of its path only"},
        {"codes past 117 are wexla's own additions", "instruction codes past 117"},
        {"still stops the\nword with a fault", "still faults"},
    };
    for (const Mend& m : mends) {
        SCOPED_TRACE(m.page);
        EXPECT_NE(page_.find(m.page), std::string::npos);
        EXPECT_NE(design.find(m.design), std::string::npos) << m.design;
    }
}

// The wait construct of the page, taken from it as it reads, logs in to the demo host.
TEST(ManPageExample, WaitConstructLogsInToTheDemoHost) {
    std::string page = read_file(kPage);
    size_t section = page.find(".SH WAITING FOR TEXT");
    ASSERT_NE(section, std::string::npos);
    size_t start = page.find(".nf\n", section);
    size_t end = page.find(".fi\n", start);
    ASSERT_NE(end, std::string::npos);
    std::string script;
    for (char c : page.substr(start + 4, end - start - 4))
        if (c != '\\') script += c;  // "\-" is a plain hyphen on the page
    ASSERT_NE(script.find(": log-in"), std::string::npos) << script;

    std::string dir = make_temp_dir("manwait");
    ASSERT_FALSE(dir.empty());
    write_file(dir + "/wait.wx", script);
    const std::string source = WEXLA_SOURCE_DIR;
    Ran r = run_program(
        WEXLA_BINARY, dir, {"include", "wait.wx", "log-in", ".\" [in]\"", "bye"}, dir,
        {"WEXLA=" + source + "/kernel", "WEXLA_PORT=exec:sh " + source + "/examples/host.sh"});
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.out.find("login: guest\r\nPassword: \r\nHello guest"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("guest@demo$ [in]"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
    remove_tree(dir);
}

}  // namespace
}  // namespace wexla::e2e
