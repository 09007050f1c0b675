// End-to-end test of the Debian package: a build for /usr without the tests and with GoogleTest
// out of reach, cpack -G DEB, the package's fields and files, then the program extracted into a
// temporary root and run from another directory, where it finds that root's data directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace wexla::e2e {
namespace {

const std::string kSource = WEXLA_SOURCE_DIR;

bool have(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

bool is_executable(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class Package : public ::testing::Test {
  protected:
    void SetUp() override {
        // CI installs these (dpkg-dev, file, binutils); a developer's machine may lack them.
        // cpack needs dpkg-shlibdeps and file to work out the package's dependencies.
        for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file", "readelf"})
            if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
        dir_ = make_temp_dir("package");
        ASSERT_FALSE(dir_.empty());
        root_ = dir_ + "/root";
        elsewhere_ = dir_ + "/elsewhere";
        home_ = dir_ + "/home";
        mkdir(elsewhere_.c_str(), 0700);
        mkdir(home_.c_str(), 0700);
    }
    void TearDown() override { remove_tree(dir_); }

    /// Runs a shell command line; its standard output and error in *out, its status returned.
    int shell(const std::string& cmd, std::string* out) {
        std::string file = dir_ + "/shell.txt";
        int rc = std::system(("(" + cmd + ") >'" + file + "' 2>&1").c_str());
        *out = read_file(file);
        return rc;
    }

    std::string output_of(const std::string& cmd) {
        std::string out;
        EXPECT_EQ(shell(cmd, &out), 0) << cmd << "\n" << out;
        return out;
    }

    std::string dir_, root_, elsewhere_, home_;
};

// One test, so that no two builds of the package run at once in the same build tree. That tree
// is kept inside the test build's own, so that a second run only rebuilds what changed.
TEST_F(Package, BuildsForUsrAndRunsFromAnExtractedRoot) {
    const std::string tree = build_dir() + "/package-build";
    std::string out;
    // find_package(GTest) fails outright with GTest disabled: the build must not look for it.
    ASSERT_EQ(shell("cmake -S '" + kSource + "' -B '" + tree +
                        "' -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr"
                        " -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                    &out),
              0)
        << out;
    ASSERT_EQ(shell("cmake --build '" + tree + "' -j4", &out), 0) << out;
    ASSERT_EQ(shell("cd '" + tree + "' && rm -f ./*.deb && cpack -G DEB", &out), 0) << out;
    const std::string arch = trim(output_of("dpkg --print-architecture"));
    const std::string deb = tree + "/wexla_" WEXLA_VERSION "_" + arch + ".deb";
    ASSERT_EQ(access(deb.c_str(), R_OK), 0) << deb << "\n" << out;

    {
        SCOPED_TRACE("control fields");
        auto field = [&](const char* name) {
            return trim(output_of("dpkg-deb --field '" + deb + "' " + name));
        };
        EXPECT_EQ(field("Package"), "wexla");
        EXPECT_EQ(field("Version"), WEXLA_VERSION);
        EXPECT_EQ(field("Architecture"), arch);
        EXPECT_EQ(field("Recommends"), "lrzsz");
        EXPECT_EQ(field("Section"), "comm");
        // Every shared library the program loads comes from a package it depends on.
        const std::string depends = field("Depends");
        const std::map<std::string, std::string> provider = {
            {"libc.so.6", "libc6"},         {"libm.so.6", "libc6"},
            {"libutil.so.1", "libc6"},      {"libstdc++.so.6", "libstdc++6"},
            {"libgcc_s.so.1", "libgcc-s1"}, {"libpcre2-8.so.0", "libpcre2-8-0"},
        };
        std::string dynamic = output_of("readelf -d '" + tree + "/wexla'");
        int needed = 0;
        for (const std::string& line : lines_of(dynamic)) {
            if (line.find("(NEEDED)") == std::string::npos) continue;
            ++needed;
            auto from = line.find('[') + 1;
            std::string lib = line.substr(from, line.find(']') - from);
            // The dynamic loader's name differs between architectures.
            auto p = provider.find(lib.rfind("ld-linux", 0) == 0 ? "libc.so.6" : lib);
            ASSERT_NE(p, provider.end()) << "no package known for " << lib;
            EXPECT_NE(depends.find(p->second + " (>= "), std::string::npos)
                << lib << " in " << depends;
        }
        EXPECT_GT(needed, 0) << dynamic;
        EXPECT_NE(field("Description").find('\n'), std::string::npos) << "no long description";
    }

    {
        SCOPED_TRACE("file list");
        std::vector<std::string> paths;
        for (const std::string& line : lines_of(output_of("dpkg-deb --contents '" + deb + "'"))) {
            EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
            paths.push_back(line.substr(line.rfind(' ') + 1));
        }
        for (const std::string& p : paths)
            EXPECT_TRUE(p == "./" || (p.rfind("./usr/", 0) == 0 && p.rfind("./usr/local/", 0)))
                << p;
        for (const char* f : {
                 "./usr/bin/wexla",
                 "./usr/bin/wexla-fleet",
                 "./usr/share/wexla/kernel.def",
                 "./usr/share/wexla/wexla.def",
                 "./usr/share/wexla/examples/login.wx",
                 "./usr/share/wexla/examples/dial.wx",
                 "./usr/share/wexla/examples/bootlog.wx",
                 "./usr/share/wexla/examples/menu.wx",
                 "./usr/share/wexla/examples/host.sh",
                 "./usr/share/wexla/examples/modem.sh",
                 "./usr/share/wexla/examples/device.sh",
                 "./usr/share/man/man1/wexla.1.gz",
                 "./usr/share/man/man1/wexla-fleet.1.gz",
                 "./usr/share/doc/wexla/copyright",
                 "./usr/share/doc/wexla/changelog.gz",
                 "./usr/share/doc/wexla/guide.md",
                 "./usr/share/doc/wexla/words.md",
                 "./usr/share/doc/wexla/session-files.md",
             })
            EXPECT_EQ(std::count(paths.begin(), paths.end(), f), 1) << f;
    }

    ASSERT_EQ(shell("dpkg-deb -x '" + deb + "' '" + root_ + "'", &out), 0) << out;
    const std::string program = root_ + "/usr/bin/wexla";
    const std::string data = root_ + "/usr/share/wexla/";
    {
        SCOPED_TRACE("extracted files");
        ASSERT_TRUE(is_executable(program));
        // Stripped: neither debugging information nor a symbol table is left.
        std::string sections = output_of("readelf -S --wide '" + program + "'");
        EXPECT_EQ(sections.find(".debug_"), std::string::npos) << sections;
        EXPECT_EQ(sections.find(".symtab"), std::string::npos) << sections;
        // The data directory compiled in is the package's (the compiler may fold the text into
        // longer constants, so no end is looked for).
        std::string binary = read_file(program);
        EXPECT_NE(binary.find("/usr/share/wexla"), std::string::npos);
        EXPECT_EQ(binary.find("/usr/local/"), std::string::npos);

        for (const char* f : {"kernel.def", "wexla.def"})
            EXPECT_EQ(read_file(data + f), read_file(kSource + "/kernel/" + f)) << f;
        // The manual page names the package's data directory where the program looks.
        std::string page = read_file(kSource + "/man/wexla.1");
        for (size_t at; (at = page.find("/usr/local/share/wexla")) != std::string::npos;)
            page.replace(at, 22, "/usr/share/wexla");
        std::string installed = output_of("gzip -dc '" + root_ + "/usr/share/man/man1/wexla.1.gz'");
        EXPECT_EQ(installed, page);
        EXPECT_NE(installed.find(".IR /usr/share/wexla ."), std::string::npos);
        EXPECT_EQ(installed.find("/usr/local"), std::string::npos);
        EXPECT_EQ(output_of("gzip -dc '" + root_ + "/usr/share/man/man1/wexla-fleet.1.gz'"),
                  read_file(kSource + "/man/wexla-fleet.1"));
        EXPECT_TRUE(is_executable(root_ + "/usr/bin/wexla-fleet"));
        // The copyright file in the machine-readable format.
        const std::string format =
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n";
        std::string copyright = read_file(root_ + "/usr/share/doc/wexla/copyright");
        EXPECT_EQ(copyright.substr(0, format.size()), format);
        EXPECT_EQ(output_of("gzip -dc '" + root_ + "/usr/share/doc/wexla/changelog.gz'"),
                  read_file(kSource + "/packaging/changelog"));
    }

    {
        SCOPED_TRACE("the extracted program");
        // A word only the extracted kernel.def has: the program found that copy, not one of
        // the source tree or of a package installed on this machine.
        write_file(data + "kernel.def", read_file(data + "kernel.def") + ": packaged-kernel ;\n");
        Ran r = run_program(program, elsewhere_, {"-E", "packaged-kernel 2 3 + . cr bye"}, home_);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.out, "5 \n");
        EXPECT_EQ(r.err, "");

        // Both def-files, an example script and its peer, all from the extracted root.
        r = run_program(
            program, elsewhere_,
            {"packaged-kernel", "include", "examples/dial.wx", "\" 5551234\" 1 call .", "bye"},
            home_,
            {"WEXLA_PORT=exec:sh " + data + "examples/modem.sh", "MODEM_ANSWERS=busy",
             "MODEM_DELAY=0"});
        EXPECT_EQ(r.rc, 0);
        EXPECT_NE(r.out.find("BUSY"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("0 "), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");

        // The extracted fleet runs the extracted wexla beside it.
        write_file(elsewhere_ + "/ports", "modem 'exec:sh " + data +
                                              "examples/modem.sh' MODEM_ANSWERS=busy "
                                              "MODEM_DELAY=0\n");
        r = run_program(root_ + "/usr/bin/wexla-fleet", elsewhere_,
                        {"ports", "--", "packaged-kernel", "include", "examples/dial.wx",
                         "\" 5551234\" 1 call .", "bye"},
                        home_);
        EXPECT_EQ(r.rc, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("\n1 passed, 0 failed\n"), std::string::npos) << r.out;
        EXPECT_NE(read_file(elsewhere_ + "/fleet-out/modem/output.txt").find("BUSY"),
                  std::string::npos);
    }

    // lintian is slow and large; CI installs it, and then its errors fail the test.
    if (have("lintian")) {
        SCOPED_TRACE("lintian");
        shell("lintian '" + deb + "'", &out);
        for (const std::string& line : lines_of(out)) EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
    } else {
        std::cout << "lintian is not installed: the package was not checked with it\n";
    }
}

}  // namespace
}  // namespace wexla::e2e
