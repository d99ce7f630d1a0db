/*
 * Captures the logger's console echo during a test and turns it back into typed entries. The
 * constructor turns console output on and starts capturing standard output; Take collects what was
 * printed since, passes it on to standard error so it still shows, restarts capture, and parses
 * each colour-prefixed entry line into a LogEntry whose type follows from its colour. The
 * destructor ends capture the same way and turns console output off.
 */
#include "tests/support/log_echo.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iostream>
#include <string_view>

namespace testing_support {
namespace {

// The echo's terminal colour of each type, in the order of LogType.
const char* const kColour[] = {"37", "93", "91", "95"};

// Finds the colour's index and uses it as the LogType, so kColour must hold kLogTypeCount codes in
// LogType order; an unknown colour fails the test and gives ltNormal.
common::LogType TypeOfColour(const std::string& colour) {
    for (size_t i = 0; i < common::kLogTypeCount; ++i) {
        if (colour == kColour[i])
            return static_cast<common::LogType>(i);
    }
    ADD_FAILURE() << "log echo in an unknown colour " << colour;
    return common::LogType::ltNormal;
}

constexpr std::string_view kColourStart = "\x1b[";
constexpr std::string_view kColourReset = "0";

// An entry's line: the time "HH:NN:SS:ZZZ" (0 standing for a digit), a blank, the text.
constexpr std::string_view kForm = "00:00:00:000 ";

// Each 0 in the form needs a digit and any other character must match, so "12:03:45:678 text"
// passes and "12:3:45:678 text" does not.
bool IsEntryLine(std::string_view line) {
    if (line.size() < kForm.size())
        return false;
    for (size_t i = 0; i < kForm.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i]));
        if (kForm[i] == '0' ? !digit : line[i] != kForm[i])
            return false;
    }
    return true;
}

}  // namespace

LogEcho::LogEcho() {
    common::Logger().SetShowConsole(true);
    testing::internal::CaptureStdout();
}

LogEcho::~LogEcho() {
    std::cerr << testing::internal::GetCapturedStdout();
    common::Logger().SetShowConsole(false);
}

std::vector<LogEntry> LogEcho::Take() {
    std::string output = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    std::cerr << output;
    std::vector<LogEntry> entries;
    const std::string_view echo = output;
    // Each escape start begins a candidate; the next search starts one past it.
    for (size_t at = echo.find(kColourStart); at != std::string_view::npos;
         at = echo.find(kColourStart, at + 1)) {
        const size_t m = echo.find('m', at);
        const size_t end = echo.find("\r\n", at);
        // An escape with no following m or CRLF stops parsing, dropping the rest of the output.
        if (m == std::string_view::npos || end == std::string_view::npos)
            break;
        // The colour lies between the two-byte start and the m; the line runs from after the m to
        // the CRLF.
        const std::string_view colour = echo.substr(at + 2, m - at - 2);
        const std::string_view line = echo.substr(m + 1, end - m - 1);
        // Reset sequences and lines without the time form are skipped; an entry's text is what
        // follows the time and its blank.
        if (colour != kColourReset && IsEntryLine(line))
            entries.push_back(
                {TypeOfColour(std::string(colour)), std::string(line.substr(kForm.size()))});
    }
    return entries;
}

}  // namespace testing_support
