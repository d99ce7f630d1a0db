#include "page_functions/core/chosen_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/sandbox.h"

namespace {

using page_functions::ChosenFileJson;

class ChosenFileTest : public testing_support::SandboxTest {};

TEST_F(ChosenFileTest, PathAndLengthAsEscapedJsonWithFilenameFirst) {
    const std::string path = (Folder() / "a.txt").string();
    WriteFile(path, "hello world!");
    // Every "/" of the path is escaped: the writer's form for all JSON the page gets.
    std::string escaped;
    // The expected text escapes each "/" as "\/", the only change a plain ASCII path gets.
    for (char c : path)
        escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    EXPECT_EQ(ChosenFileJson(path), "{\"filename\":\"" + escaped + "\",\"size\":12}");
}

TEST_F(ChosenFileTest, ChineseLettersAndControlCharactersComeOutAsLowerCaseEscapes) {
    const std::filesystem::path folder = Folder() / "中";
    std::filesystem::create_directory(folder);
    const std::string path = (folder / "b\tc.txt").string();
    WriteFile(path, "");
    const std::string json = ChosenFileJson(path);
    EXPECT_NE(json.find("\\/\\u4e2d\\/b\\tc.txt\",\"size\":0}"), std::string::npos) << json;
}

TEST_F(ChosenFileTest, LengthBeyondFourGigabytesKeepsAllSixtyFourBits) {
    const std::string path = (Folder() / "big.bin").string();
    // 5 × 2^30 + 3 = 5368709123, beyond what 32 bits hold.
    const int64_t length = (int64_t{5} << 30) + 3;  // sparse: takes no disk space
    { std::ofstream(path, std::ios::binary); }
    // truncate extends the empty file to the length without writing data.
    ASSERT_EQ(::truncate(path.c_str(), length), 0);
    EXPECT_EQ(page_functions::OpenedFileLength(path), length);
    EXPECT_NE(ChosenFileJson(path).find(",\"size\":5368709123}"), std::string::npos);
}

TEST_F(ChosenFileTest, FileThatCannotBeOpenedStillGivesAnAnswerWithSizeMinusOne) {
    const std::string gone = (Folder() / "deleted meanwhile.txt").string();
    EXPECT_EQ(page_functions::OpenedFileLength(gone), -1);
    EXPECT_NE(ChosenFileJson(gone).find(",\"size\":-1}"), std::string::npos);
}

TEST_F(ChosenFileTest, NamedPipeIsNotWaitedFor) {
    const std::string pipe = (Folder() / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The FIFO has no writer, so opening it for reading could block; OpenedFileLength returns 0
    // instead of waiting.
    EXPECT_EQ(page_functions::OpenedFileLength(pipe), 0);
}

TEST_F(ChosenFileTest, BytesThatAreNoUtf8BecomeQuestionMarks) {
    // 0xff never occurs in UTF-8, so it comes out as "?".
    const std::string path = (Folder() / "x\xff.txt").string();
    WriteFile(path, "ab");
    const std::string json = ChosenFileJson(path);
    EXPECT_NE(json.find("x?.txt\",\"size\":2}"), std::string::npos) << json;
}

}  // namespace
