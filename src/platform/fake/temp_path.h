// Temporary file names for tests that cannot collide, also when tests run in parallel.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace wexla::fake {

/// A path in the test's temporary directory that names the process and the running test.
inline std::string temp_path(const std::string& name) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string tag = info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
    return ::testing::TempDir() + "wexla_" + std::to_string(::getpid()) + "_" + tag + "_" + name;
}

}  // namespace wexla::fake
