/*
 * Checks ReadSecret, which takes each Secret from its own setting in the keys section of keys.ini
 * in the sandbox folder. It trims spaces from the value and gives nothing for a missing file, key
 * or blank value. The death test checks that each missing secret is logged once by its name and
 * that a value never reaches the log.
 */
#include "common/secrets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/logger.h"
#include "platform/program_paths.h"
#include "tests/support/sandbox.h"

namespace {

using common::ReadSecret;
using common::Secret;

// Each test gets its own sandbox folder from SandboxTest, and ReadSecret finds keys.ini there.
class Secrets : public testing_support::SandboxTest {
  protected:
    // Writes keys.ini in the sandbox folder and replaces anything written before.
    void WriteKeys(const std::string& lines) { WriteFile(Folder() / "keys.ini", lines); }
};
using SecretsDeathTest = Secrets;

TEST_F(Secrets, EachSecretIsItsOwnSettingOfTheKeysFile) {
    // The header here is [Keys], while the other tests write [keys]; values under either are
    // expected to be found.
    WriteKeys(
        "[Keys]\r\n"
        "link=0123456789abcdef\r\n"
        "http=0123456789abcde\r\n"
        "page= 123456789 \r\n"
        "store=abcdefghijkl\r\n");
    EXPECT_EQ(ReadSecret(Secret::Link), "0123456789abcdef");
    EXPECT_EQ(ReadSecret(Secret::Http), "0123456789abcde");
    // Spaces around the value are trimmed, so " 123456789 " reads as 123456789.
    EXPECT_EQ(ReadSecret(Secret::Page), "123456789");
    EXPECT_EQ(ReadSecret(Secret::Store), "abcdefghijkl");
}

TEST_F(Secrets, MissingFileKeyOrValueGivesNothing) {
    EXPECT_FALSE(ReadSecret(Secret::Link));  // no file at all
    // Link is empty, http is only spaces, page has no line, and store sits under another section,
    // so all four give nothing.
    WriteKeys("[keys]\r\nlink=\r\nhttp=  \r\n[other]\r\nstore=misplaced\r\n");
    EXPECT_FALSE(ReadSecret(Secret::Link));
    EXPECT_FALSE(ReadSecret(Secret::Http));
    EXPECT_FALSE(ReadSecret(Secret::Page));
    EXPECT_FALSE(ReadSecret(Secret::Store));
}

// The process-wide logger is created on first use in the program folder of that moment and is
// flushed only by its shut-down, so this test runs in a process of its own (a death test runs
// the test binary anew): its logger writes into this test's folder.
TEST_F(SecretsDeathTest, AMissingSecretIsLoggedOnceByNameNeverWithAValue) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child writes its own keys file and reads all four secrets. It shuts the logger so the
    // file is written, then joins every log file as name:content. _Exit skips the fixture's
    // tear-down, so the child removes its folder itself and reports only through its exit code.
    EXPECT_EXIT(
        {
            WriteKeys("[keys]\r\nlink=\r\nhttp=  \r\npage=secretpage\r\n");
            for (int round = 0; round < 3; ++round) {
                // Twelve reads in all, yet each of the three missing secrets must appear in the
                // log one time only.
                for (Secret s : {Secret::Link, Secret::Http, Secret::Page, Secret::Store})
                    ReadSecret(s);
            }
            common::ShutdownLogger();
            std::string log;
            const auto logFolder = Folder() / (plat::ProgramFileName() + ".Log");
            for (const auto& entry : std::filesystem::directory_iterator(logFolder))
                log += entry.path().filename().string() + ":" + ReadFile(entry.path());
            auto count = [&](const std::string& text) {
                // Counts overlapping matches by searching again one character past each hit.
                size_t n = 0;
                for (size_t at = log.find(text); at != std::string::npos;
                     at = log.find(text, at + 1))
                    ++n;
                return n;
            };
            const bool ok = log.rfind("ERR-", 0) == 0 &&
                            count("keys.ini [keys] link missing\r\n") == 1 &&
                            count("keys.ini [keys] http missing\r\n") == 1 &&
                            count("keys.ini [keys] store missing\r\n") == 1 &&
                            count("missing") == 3 && count("secretpage") == 0;
            std::fprintf(stderr, "log: %s", log.c_str());
            std::error_code ec;
            std::filesystem::remove_all(Folder(), ec);
            std::_Exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
