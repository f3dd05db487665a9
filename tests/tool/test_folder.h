// A folder of a test's own for the files it writes, and paths as the tool takes them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace tavikcan::tool::test {

// Creates a new folder under the test temporary folder. Other builds may run the same
// tests at the same time: the name holds a random number besides `prefix` and the
// running test's name.
inline std::filesystem::path MakeTestFolder(const std::string& prefix) {
    std::random_device random;
    std::filesystem::path folder =
        std::filesystem::path(::testing::TempDir()) /
        (prefix + std::to_string(random()) + "_" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    return folder;
}

// Removes what MakeTestFolder made; an empty path (a skipped test) is no folder.
inline void RemoveTestFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    if (!folder.empty())
        std::filesystem::remove_all(folder, ignored);
}

// A path in UTF-8, as the tool takes its arguments on every platform.
inline std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace tavikcan::tool::test
