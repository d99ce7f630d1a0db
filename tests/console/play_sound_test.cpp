#include "console/core/play_sound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/core/top_notices.h"
#include "tests/console/recording_sound_output.h"
#include "tests/console/voice_file_names.h"
#include "tests/support/sandbox.h"

namespace console {
namespace {

using namespace std::chrono_literals;
using Files = std::vector<std::string>;

// Every voice file the console plays, present (empty) in the sandbox's "swav" folder: the
// recording output never decodes them, but a missing file is never played at all.
class VoiceTest : public testing_support::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        std::filesystem::create_directory(Folder() / "swav");
        for (const std::string& name : testing_support::VoiceFileNames())
            WriteFile(Folder() / "swav" / name, "");
    }

    testing_support::RecordingSoundOutput output_;
};

// The announcer's own thread plays.
class VoiceThreadedTest : public VoiceTest {};

struct ReadingCase {
    const char* text;
    std::optional<std::string> reading;  // nothing: the text is no number
    Files files;
};

TEST_F(VoiceTest, NumbersAreReadAsInTheTable) {
    const ReadingCase cases[] = {
        {"0", "0", {"00.wav"}},
        {"5", "5", {"55.wav"}},
        {"10", "1a", {"11.wav", "十.wav"}},
        {"12", "1a2", {"11.wav", "十.wav", "22.wav"}},
        {"15", "1a5", {"11.wav", "十.wav", "55.wav"}},
        {"20", "2a", {"22.wav", "十.wav"}},
        {"100", "1b", {"11.wav", "百.wav"}},
        {"101", "1b01", {"11.wav", "百.wav", "00.wav", "11.wav"}},
        {"110", "1b1a", {"11.wav", "百.wav", "11.wav", "十.wav"}},
        {"1000", "1c", {"11.wav", "千.wav"}},
        {"1001", "1c01", {"11.wav", "千.wav", "00.wav", "11.wav"}},
        {"1010", "1c01a", {"11.wav", "千.wav", "00.wav", "11.wav", "十.wav"}},
        {"1100", "1c1b", {"11.wav", "千.wav", "11.wav", "百.wav"}},
        {"1101", "1c1b01", {"11.wav", "千.wav", "11.wav", "百.wav", "00.wav", "11.wav"}},
        {"2005", "2c05", {"22.wav", "千.wav", "00.wav", "55.wav"}},
        {"1234", "1c2b3a4", {"11.wav", "千.wav", "22.wav", "百.wav", "33.wav", "十.wav", "44.wav"}},
        {"9999", "9c9b9a9", {"99.wav", "千.wav", "99.wav", "百.wav", "99.wav", "十.wav", "99.wav"}},
        {"12345", "12345", {"11.wav", "22.wav", "33.wav", "44.wav", "55.wav"}},
        {"10000", "10000", {"11.wav", "00.wav", "00.wav", "00.wav", "00.wav"}},
        {"0.5", "0.5", {"00.wav", "点.wav", "55.wav"}},
        {".5", "0.5", {"00.wav", "点.wav", "55.wav"}},
        {"12.30", "1a2.30", {"11.wav", "十.wav", "22.wav", "点.wav", "33.wav", "00.wav"}},
        {"12.50", "1a2.50", {"11.wav", "十.wav", "22.wav", "点.wav", "55.wav", "00.wav"}},
        {"12.0", "1a2", {"11.wav", "十.wav", "22.wav"}},
        {"12.00", "1a2", {"11.wav", "十.wav", "22.wav"}},
        {"-3", "-3", {"jd.wav", "33.wav"}},
        {"-3.5", "-3.5", {"jd.wav", "33.wav", "点.wav", "55.wav"}},
        {"-0.5", "-0.5", {"jd.wav", "00.wav", "点.wav", "55.wav"}},
        // Integer parts beyond 32 bits are read digit by digit, without overflow.
        {"2147483648",
         "2147483648",
         {"22.wav", "11.wav", "44.wav", "77.wav", "44.wav", "88.wav", "33.wav", "66.wav", "44.wav",
          "88.wav"}},
        {"-99999999999.5",
         "-99999999999.5",
         {"jd.wav", "99.wav", "99.wav", "99.wav", "99.wav", "99.wav", "99.wav", "99.wav", "99.wav",
          "99.wav", "99.wav", "99.wav", "点.wav", "55.wav"}},
        // Texts that are no finite decimal number play nothing.
        {"12.5元", std::nullopt, {}},
        {"", std::nullopt, {}},
        {"abc", std::nullopt, {}},
        {"1,5", std::nullopt, {}},
        {"inf", std::nullopt, {}},
        {"-infinity", std::nullopt, {}},
        {"nan", std::nullopt, {}},
        {"1e400", std::nullopt, {}},
    };
    for (const ReadingCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(NumberReading(c.text), c.reading);
        testing_support::RecordingSoundOutput output;
        PlayNumber(c.text, output);
        EXPECT_EQ(output.Started(), c.files);
    }
}

TEST_F(VoiceTest, MissingFileIsSilent) {
    std::filesystem::remove(Folder() / "swav" / "元.wav");
    PlayWavFile(u"元.wav", output_);
    PlayWavFile(u"叮咚.wav", output_);
    EXPECT_EQ(output_.Started(), Files{"叮咚.wav"});
}

TEST_F(VoiceThreadedTest, ItemsPlayInOrderAndFailedItemsAreSkipped) {
    {
        PlaySound announcer(output_);
        for (const char* item : {"叮咚.wav", "微信支付.wav", "=12.50", "元.wav", "=", "a=b.wav",
                                 "=12.5元", "没有这个.wav", "元.wav"})
            announcer.AddList(plat::Utf8ToAnsi(item));
        ASSERT_TRUE(output_.WaitFinished(10));
    }
    EXPECT_EQ(output_.Started(), (Files{"叮咚.wav", "微信支付.wav", "11.wav", "十.wav", "22.wav",
                                        "点.wav", "55.wav", "00.wav", "元.wav", "元.wav"}));
}

TEST_F(VoiceThreadedTest, ShuzhiSpeaksPcNameCharacters) {
    {
        PlaySound announcer(output_);
        for (char16_t c : std::u16string(u"Az09-.中 _"))
            announcer.AddShuzhi(c);
        // A PC name is handed over byte by byte of its ANSI text: a Chinese character is silent.
        for (unsigned char byte : plat::Utf8ToAnsi("号B"))
            announcer.AddShuzhi(byte);
        ASSERT_TRUE(output_.WaitFinished(7));
    }
    EXPECT_EQ(output_.Started(),
              (Files{"a.wav", "z.wav", "00.wav", "99.wav", "jd.wav", "点.wav", "b.wav"}));
}

// An announcer whose queue is full behind a held first item, and a feeder that pushes one item
// more. The feeder ends before the announcer does, whatever the test's outcome.
class VoiceQueueThreadedTest : public VoiceTest {
  protected:
    void SetUp() override {
        VoiceTest::SetUp();
        announcer_ = std::make_unique<PlaySound>(output_);
        output_.Hold();
        announcer_->AddList(plat::Utf8ToAnsi("叮咚.wav"));
        ASSERT_TRUE(output_.WaitStarted(1));  // taken off the queue, playing
        for (size_t i = 0; i < PlaySound::kCapacity; ++i)
            announcer_->AddList("jd.wav");
        feeder_ = std::thread([this] {
            announcer_->AddList(plat::Utf8ToAnsi("元.wav"));
            pushed_ = true;
        });
    }
    void TearDown() override {
        output_.AllowAll();
        if (feeder_.joinable())
            feeder_.join();
        announcer_.reset();
        VoiceTest::TearDown();
    }

    std::unique_ptr<PlaySound> announcer_;
    std::thread feeder_;
    std::atomic<bool> pushed_{false};
};

TEST_F(VoiceQueueThreadedTest, FullQueueHoldsUpItsFeeder) {
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(pushed_);
    output_.Allow(1);  // the first item ends, the announcer takes the next: a slot is free
    EXPECT_TRUE(testing_support::WaitFor([&] { return pushed_.load(); }));
    output_.AllowAll();
    ASSERT_TRUE(output_.WaitFinished(PlaySound::kCapacity + 2));
    EXPECT_EQ(output_.Started().back(), "元.wav");
}

TEST_F(VoiceQueueThreadedTest, ClearListDropsQueuedItemsAndFreesRoom) {
    announcer_->ClearList();
    EXPECT_TRUE(testing_support::WaitFor([&] { return pushed_.load(); }));
    output_.AllowAll();
    ASSERT_TRUE(output_.WaitFinished(2));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(output_.Started(), (Files{"叮咚.wav", "元.wav"}));
}

// The window feeds the announcer a client order's PC name and never waits for it: with the
// queue held behind a sound that is playing, what does not fit is dropped and logged once.
TEST_F(VoiceThreadedTest, OrderTooLongForTheQueueIsCutShortWithoutWaiting) {
    PlaySound announcer(output_);
    output_.Hold();
    announcer.AddList(plat::Utf8ToAnsi("叮咚.wav"));
    ASSERT_TRUE(output_.WaitStarted(1));
    std::vector<std::string> logged;
    NoticeEnvironment env{
        [](const std::string&, const std::string&) {},
        [](const std::string&) {},
        [&](char16_t aChr) { return announcer.AddShuzhi(aChr); },
        [&](const plat::AnsiString& aStr) { return announcer.TryAddList(aStr); },
        [&](const plat::AnsiString& aText, common::LogType aType) {
            logged.push_back((aType == common::LogType::ltError ? "error:" : "log:") +
                             plat::AnsiToUtf8(aText));
        },
    };
    const std::string order = R"({"Msg":{"CpName":")" + std::string(300, 'a') + R"("}})";
    auto shown = std::async(std::launch::async, [&] { ShowOrderAlert(order, env); });
    const bool returned = shown.wait_for(5s) == std::future_status::ready;
    output_.AllowAll();  // a feeder that waits after all gets its room, so the test ends
    shown.get();
    EXPECT_TRUE(returned);
    // 300 letters and the closing file for 100 places.
    EXPECT_EQ(logged,
              (Files{"error:voice queue full, 201 items of the order dropped=ShowOrderAlert="}));
    ASSERT_TRUE(output_.WaitFinished(1 + PlaySound::kCapacity));
    Files expected{"叮咚.wav"};
    expected.insert(expected.end(), PlaySound::kCapacity, "a.wav");
    EXPECT_EQ(output_.Started(), expected);
}

TEST_F(VoiceThreadedTest, DestroyWhileReadingFinishesTheNumberAndDropsTheRest) {
    output_.SetDelay(20ms);
    auto announcer = std::make_unique<PlaySound>(output_);
    announcer->AddList("=1234");
    announcer->AddList(plat::Utf8ToAnsi("元.wav"));
    announcer->AddList(plat::Utf8ToAnsi("叮咚.wav"));
    ASSERT_TRUE(output_.WaitStarted(1));
    const auto begin = std::chrono::steady_clock::now();
    announcer.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    EXPECT_EQ(output_.Started(),
              (Files{"11.wav", "千.wav", "22.wav", "百.wav", "33.wav", "十.wav", "44.wav"}));
    EXPECT_EQ(output_.Finished(), 7u);
}

TEST_F(VoiceThreadedTest, IdleAnnouncerEndsAtOnce) {
    auto announcer = std::make_unique<PlaySound>(output_);
    std::this_thread::sleep_for(20ms);
    const auto begin = std::chrono::steady_clock::now();
    announcer.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 500ms);
}

TEST_F(VoiceThreadedTest, SoundStillPlayingMakesAnotherReturnAtOnce) {
    output_.Hold();
    std::thread first([this] { PlayWavFile(u"叮咚.wav", output_); });
    ASSERT_TRUE(output_.WaitStarted(1));
    PlayWavFile(u"元.wav", output_);  // returns without playing
    output_.AllowAll();
    first.join();
    PlayWavFile(u"元.wav", output_);  // the first has ended: this one plays
    EXPECT_EQ(output_.Started(), (Files{"叮咚.wav", "元.wav"}));
}

}  // namespace
}  // namespace console
