// The folders of src/ are the layers: every #include of the product code points to its own
// layer or one below; the Linux code is reached only from the wiring; test doubles and test
// helpers only from tests. docs/design.md gives the reasons.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The folder a path of src/ belongs to, as the layers name it.
std::string folder_of(const std::string& rel) {
    for (const char* sub : {"platform/posix/", "platform/fake/"})
        if (rel.rfind(sub, 0) == 0) return std::string(sub, std::string(sub).size() - 1);
    return rel.substr(0, rel.find('/'));
}

// Height of each product folder; a file may include its own height or lower.
const std::map<std::string, int> kHeight = {{"text", 0},    {"platform", 0}, {"platform/posix", 1},
                                            {"vm", 1},      {"dict", 2},     {"compiler", 3},
                                            {"console", 3}, {"comm", 3},     {"xsystem", 3},
                                            {"cipher", 3},  {"boot", 4},     {"fleet", 4}};

bool test_only(const std::string& folder) {
    return folder == "testing" || folder == "platform/fake";
}

bool is_test_file(const std::string& rel) {
    return rel.size() > 8 && rel.compare(rel.size() - 8, 8, "_test.cc") == 0;
}

struct Include {
    std::string file, target;
};

std::vector<Include> product_includes() {
    std::vector<Include> out;
    const fs::path src = fs::path(WEXLA_SOURCE_DIR) / "src";
    const std::regex inc(R"re(^\s*#\s*include\s+"([^"]+)")re");
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        std::string rel = fs::relative(entry.path(), src).generic_string();
        if (is_test_file(rel)) continue;
        std::ifstream in(entry.path());
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, inc)) out.push_back({rel, m[1].str()});
    }
    return out;
}

TEST(Layers, EveryIncludeOfTheProductCodeRunsDownward) {
    std::vector<Include> all = product_includes();
    ASSERT_GT(all.size(), 100u);  // the walk found the sources
    for (const Include& i : all) {
        if (i.target.find('/') == std::string::npos) continue;  // opcodes.def-style siblings
        std::string from = folder_of(i.file), to = folder_of(i.target);
        SCOPED_TRACE(i.file + " includes " + i.target);
        if (from == "platform/fake") {
            // The doubles stand in for the platform: they are built on its interfaces alone.
            EXPECT_TRUE(to == "platform" || to == "text" || to == from)
                << "a test double reaches beyond the platform interfaces";
            continue;
        }
        if (test_only(from)) continue;  // the test helpers may reach anything
        EXPECT_FALSE(test_only(to)) << "test doubles are for tests only";
        if (from == to) continue;
        ASSERT_TRUE(kHeight.count(from)) << "folder " << from << " is not a layer";
        ASSERT_TRUE(kHeight.count(to)) << "folder " << to << " is not a layer";
        if (to == "platform/posix") {
            EXPECT_EQ(from, "boot") << "only boot reaches the Linux code";
        } else if (from == "platform/posix") {
            EXPECT_TRUE(to == "platform" || to == "text")
                << "the Linux code implements the platform interfaces and nothing else";
        } else {
            EXPECT_LE(kHeight.at(to), kHeight.at(from)) << "an include runs upward";
        }
    }
}

TEST(Layers, OnlyTheLinuxCodeIncludesTheSystemHeaders) {
    const std::regex sys(
        R"(<(unistd|termios|fcntl|poll|pty|signal|dirent|pwd|sys/[a-z_]+|netinet/[a-z_]+|arpa/[a-z_]+|netdb)\.h>)");
    const fs::path src = fs::path(WEXLA_SOURCE_DIR) / "src";
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        std::string rel = fs::relative(entry.path(), src).generic_string();
        std::string folder = folder_of(rel);
        if (is_test_file(rel) || test_only(folder) || folder == "platform/posix") continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            if (line.find("#include") == std::string::npos) continue;
            EXPECT_FALSE(std::regex_search(line, sys)) << rel << ": " << line;
        }
    }
}

}  // namespace
