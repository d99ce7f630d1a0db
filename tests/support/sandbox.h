#pragma once
// Test helpers: a program folder of the test's own, and waiting for a condition.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace testing_support {

// Gives each test a fresh program folder (settings, logs, store), removed afterwards.
class SandboxTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& Folder() const { return folder_; }
    std::string ReadFile(const std::filesystem::path& path) const;
    void WriteFile(const std::filesystem::path& path, const std::string& bytes) const;

  private:
    std::filesystem::path folder_;
    std::string previous_;
};

// Polls the predicate until it holds or the timeout passes; returns its last value.
bool WaitFor(const std::function<bool()>& predicate,
             std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace testing_support
