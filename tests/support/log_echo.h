#pragma once
// The entries the process-wide logger writes, read back at once from its echo on the standard
// output (the files are written only later, by the logger's own threads).
#include <optional>
#include <string>
#include <vector>

#include "common/logger.h"
#include "tests/support/sandbox.h"

namespace testing_support {

struct LogEntry {
    common::LogType type;
    std::string text;  // UTF-8, without the time and the line break

    bool operator==(const LogEntry&) const = default;
};

// Turns the echo on and captures the standard output while it lives; what is not a log entry
// is passed on to the standard error.
class LogEcho {
  public:
    LogEcho();
    ~LogEcho();
    LogEcho(const LogEcho&) = delete;
    LogEcho& operator=(const LogEcho&) = delete;

    // The entries logged since the last call (or since construction).
    std::vector<LogEntry> Take();
};

// A program folder of the test's own, and the log echoed while the test runs.
class SandboxLogTest : public SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        log_.emplace();
    }
    void TearDown() override {
        log_.reset();
        SandboxTest::TearDown();
    }
    std::optional<LogEcho> log_;
};

}  // namespace testing_support
