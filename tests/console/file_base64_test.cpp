#include "console/core/file_base64.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "console/core/console_page_functions.h"
#include "platform/ansi_codec.h"
#include "tests/page_functions/script_value_print.h"
#include "tests/support/log_echo.h"
#include "tests/support/sandbox.h"
#include "tests/support/vectors.h"

namespace {

using console::FileToBase64;
using console::ScriptValue;
using testing::ElementsAre;
using testing::IsEmpty;

using FileBase64Test = testing_support::SandboxLogTest;

TEST_F(FileBase64Test, FilesOfEveryLengthGiveTheMimeForm) {
    // Among them: empty, 56 bytes (one line ending in "=", no CR LF), 57 (76 characters and
    // CR LF), 58 (then a last group "==").
    for (auto& vector : testing_support::LoadVectors("base64_mime.json")) {
        const auto path = Folder() / "data.bin";
        WriteFile(path, testing_support::HexToString(vector["data_hex"]));
        EXPECT_EQ(FileToBase64(path.string()), vector["base64"]) << vector["name"];
        const std::string& base64 = vector["base64"];
        EXPECT_EQ(console::JsGetFileBase64(plat::Utf8ToUtf16(path.string())),
                  ScriptValue::Text(std::u16string(base64.begin(), base64.end())))
            << vector["name"];
    }
    EXPECT_THAT(log_->Take(), IsEmpty());
}

TEST_F(FileBase64Test, StreamIsEncodedFromItsStart) {
    const uint8_t bytes[] = {'a', 'b', 'c', 'd'};
    common::MemoryStream stream(bytes);
    stream.SetPosition(3);
    EXPECT_EQ(console::StreamToBase64(stream), "YWJjZA==");
}

TEST_F(FileBase64Test, PathThatNamesNoRegularFileGivesEmptyTextAndNoLog) {
    namespace fs = std::filesystem;
    fs::create_directory(Folder() / "folder");
    ASSERT_EQ(mkfifo((Folder() / "pipe").c_str(), 0600), 0);  // would block a reader
    fs::create_symlink(Folder() / "gone", Folder() / "dangling");
    for (const std::string& path :
         {(Folder() / "missing.bin").string(), (Folder() / "folder").string(),
          (Folder() / "pipe").string(), (Folder() / "dangling").string(), std::string("/dev/zero"),
          std::string("")}) {
        EXPECT_EQ(FileToBase64(path), "") << path;
    }
    WriteFile(Folder() / "data.bin", "abc");  // only the part before the NUL would name it
    EXPECT_EQ(FileToBase64((Folder() / "data.bin").string() + std::string(1, '\0')), "");
    EXPECT_THAT(log_->Take(), IsEmpty());
}

TEST_F(FileBase64Test, LinksAreFollowed) {
    WriteFile(Folder() / "data.bin", "abc");
    std::filesystem::create_symlink(Folder() / "data.bin", Folder() / "link.bin");
    EXPECT_EQ(FileToBase64((Folder() / "link.bin").string()), "YWJj");
}

// The path goes through the code page: a name it can hold is found, one it cannot is not.
TEST_F(FileBase64Test, PageArgumentPassesThroughTheCodePage) {
    WriteFile(Folder() / "收银.bin", "abc");
    WriteFile(Folder() / "\xF0\x9F\x98\x80.bin", "abc");  // U+1F600, not in the code page
    EXPECT_EQ(console::JsGetFileBase64(plat::Utf8ToUtf16((Folder() / "收银.bin").string())),
              ScriptValue::Text(u"YWJj"));
    EXPECT_EQ(
        console::JsGetFileBase64(plat::Utf8ToUtf16((Folder() / "\xF0\x9F\x98\x80.bin").string())),
        ScriptValue::Text(u""));
    EXPECT_THAT(log_->Take(), IsEmpty());
}

// As root every file can be opened, so the unreadable file is one the kernel refuses to read:
// the process's own memory file is a regular file whose first page (address 0) is unmapped.
TEST_F(FileBase64Test, FileThatCannotBeReadGivesEmptyTextAndOneErrorEntry) {
    const auto path = Folder() / "memory";
    std::filesystem::create_symlink("/proc/self/mem", path);
    EXPECT_EQ(console::JsGetFileBase64(plat::Utf8ToUtf16(path.string())), ScriptValue::Text(u""));
    EXPECT_THAT(log_->Take(),
                ElementsAre(testing_support::LogEntry{common::LogType::ltError,
                                                      "Cannot read file \"" + path.string() +
                                                          "\". Input/output error=FileToBase64="}));
}

// The file, its Base64 text and their copies on the way to the page would take several times
// its size: a file above the limit is refused before it is read.
TEST_F(FileBase64Test, FileAboveTheLimitGivesEmptyTextAndOneErrorEntry) {
    const auto path = Folder() / "large.bin";
    WriteFile(path, "");
    std::filesystem::resize_file(path, console::kMaxFileToBase64Bytes);  // sparse
    EXPECT_FALSE(FileToBase64(path.string()).empty());
    std::filesystem::resize_file(path, console::kMaxFileToBase64Bytes + 1);
    EXPECT_EQ(console::JsGetFileBase64(plat::Utf8ToUtf16(path.string())), ScriptValue::Text(u""));
    EXPECT_THAT(log_->Take(),
                ElementsAre(testing_support::LogEntry{
                    common::LogType::ltError,
                    "Cannot read file \"" + path.string() + "\". File too large=FileToBase64="}));
}

}  // namespace
