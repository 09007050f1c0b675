// Temporary files for tests: names that cannot collide, also when tests run in parallel, and
// whole-file reads and writes.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace wexla::fake {

/// A path in the test's temporary directory that names the process and the running test.
inline std::string temp_path(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
    return ::testing::TempDir() + "wexla_" + std::to_string(::getpid()) + "_" + tag + "_" + name;
}

/// Every byte of the file at path ("" when it cannot be read).
inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

/// Makes the file at path hold exactly bytes.
inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

/// A file at temp_path(name) holding bytes; returns its path.
inline std::string write_temp(const std::string& name, const std::string& bytes) {
    std::string path = temp_path(name);
    write_file(path, bytes);
    return path;
}

}  // namespace wexla::fake
