/*
 * Tests the logger and its buffered file writer. They check that entries given to IocpLogger land
 * with exact bytes in one file per type and per day, inside a folder named after the program. They
 * check that CacheFileStream flushes only when enough ticks have passed, and that callers never
 * wait: entries stay whole and in order per thread, and any entries dropped are counted. FakeClock
 * supplies both the date and the ticks, so a test can move time by hand and can stall the writer
 * threads by holding the ticks. The helpers rebuild the expected entry text and parse file bodies
 * back into entry texts and drop counts.
 */
#include "common/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "common/cache_file_stream.h"
#include "common/local_format.h"
#include "platform/program_paths.h"
#include "tests/support/sandbox.h"

namespace {

using common::IocpLogger;
using common::LogFileError;
using common::LogType;
using testing::HasSubstr;

// A file the writer creates starts with these bytes. A file that already existed is appended to
// without them, as the tests below expect.
const std::string kBom = "\xEF\xBB\xBF";
// Fields run year, month, day, hour, minute, second, millisecond, which is why the default entry
// time is "09:05:03:007" and file names carry 2024-03-09.
constexpr plat::LocalDateTime kMorning{2024, 3, 9, 9, 5, 3, 7};

// Time stands still until the test moves it; the writer threads read it concurrently. Only
// the writer threads read the ticks once a file is open: holding them stalls every writer, as a
// disk that takes nothing would.
class FakeClock final : public plat::Clock {
  public:
    explicit FakeClock(const plat::LocalDateTime& now) : now_(now) {}
    // The caller counts itself as a reader before waiting, so TickReaders can show a writer that
    // is stalled; when the ticks are not held, the predicate is true and the wait returns at once.
    uint32_t TickCount() override {
        std::unique_lock lock(tickMutex_);
        ++tickReaders_;
        ticksFree_.wait(lock, [this] { return !ticksHeld_; });
        --tickReaders_;
        // ticks_ is atomic, so Advance and SleepMs move it without taking tickMutex_ and never
        // wait on a hold.
        return ticks_.load();
    }
    // From here on, every TickCount call blocks until FreeTicks.
    void HoldTicks() {
        std::lock_guard lock(tickMutex_);
        ticksHeld_ = true;
    }
    // The flag is cleared under the lock, but the notify comes after releasing it. notify_all is
    // used because more than one writer thread may be waiting.
    void FreeTicks() {
        {
            std::lock_guard lock(tickMutex_);
            ticksHeld_ = false;
        }
        ticksFree_.notify_all();
    }
    // The threads waiting for the ticks.
    int TickReaders() {
        std::lock_guard lock(tickMutex_);
        return tickReaders_;
    }
    // The date has its own mutex_, not tickMutex_, so reading it never blocks while the ticks are
    // held.
    plat::LocalDateTime Now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Nothing sleeps: the ticks only move forward, so a loop that waits by SleepMs ends at once in
    // real time.
    void SleepMs(uint32_t ms) override { ticks_ += ms; }
    void Advance(uint32_t ms) { ticks_ += ms; }
    void SetNow(const plat::LocalDateTime& now) {
        std::lock_guard lock(mutex_);
        now_ = now;
    }

  private:
    std::mutex tickMutex_;
    std::condition_variable ticksFree_;
    bool ticksHeld_ = false;
    int tickReaders_ = 0;
    std::atomic<uint32_t> ticks_{0x12345678};
    std::mutex mutex_;
    plat::LocalDateTime now_;
};

// Builds one entry as the file holds it. For example, Entry("a\r\n") is "09:05:03:007 a\r\n" plus
// "\r\n", 18 bytes. WriteLog entries gain a second CRLF, so tests pass texts ending in "\r\n".
std::string Entry(const std::string& text, const std::string& time = "09:05:03:007") {
    return time + " " + text + "\r\n";
}

// The texts of the WriteLog entries of a file body ("09:05:03:007 <text>\r\n\r\n" each);
// fails on anything torn.
std::vector<std::string> WriteLogTexts(std::string_view body) {
    std::vector<std::string> texts;
    const std::string_view head = "09:05:03:007 ";
    while (!body.empty()) {
        // An entry ends at the first blank line, so a text that itself held "\r\n\r\n" would be
        // split; no test writes one.
        size_t end = body.find("\r\n\r\n");
        EXPECT_TRUE(body.starts_with(head)) << body.substr(0, 40);
        // Stops at a torn piece, which the EXPECT above has already reported. A last piece without
        // its closing blank line is not added, so callers that count texts see it as missing.
        if (end == std::string::npos || !body.starts_with(head))
            break;
        texts.emplace_back(body.substr(head.size(), end - head.size()));
        // Skips the text and its four-byte separator.
        body.remove_prefix(end + 4);
    }
    return texts;
}

// Cases: equal ticks give 0 and plain growth gives the difference. Across the wrap, 0xFFFFFFF0 to
// 16 passes 32 ticks but gives 31. 0xFFFFFFFF to 0 passes 1 tick but gives 0.
TEST(TickCountDiff, WrapGivesOneLessThanTimePassed) {
    struct Case {
        uint32_t aOld, aNew, expected;
    };
    for (const Case& c : {Case{7, 7, 0}, Case{10, 25, 15}, Case{0xFFFFFFF0u, 16, 31},
                          Case{0xFFFFFFFFu, 0, 0}, Case{1, 0, 0xFFFFFFFEu}}) {
        EXPECT_EQ(common::TickCountDiff(c.aOld, c.aNew), c.expected) << c.aOld << " " << c.aNew;
    }
}

// Doubled letters pad: HH, NN and SS to two digits, ZZZ to three, YYYY to four. Single letters do
// not pad, yy gives two year digits, and quoted text is copied as it stands.
TEST(LocalFormat, DateTimeLettersAndPrintfForm) {
    EXPECT_EQ(common::LocalFormatDateTime(u"HH:NN:SS:ZZZ", kMorning), u"09:05:03:007");
    EXPECT_EQ(common::LocalFormatDateTime(u"YYYY-MM-DD", kMorning), u"2024-03-09");
    EXPECT_EQ(common::LocalFormatDateTime(u"h:n:s.z 'at' yy/m/d", kMorning), u"9:5:3.7 at 24/3/9");
    EXPECT_EQ(common::LocalFormat("%s=%d", "操作", 5), u"操作=5");
    // The log's own time text is the format's, made without it.
    for (const plat::LocalDateTime& time :
         {kMorning, plat::LocalDateTime{2024, 12, 31, 23, 59, 59, 999},
          plat::LocalDateTime{2024, 1, 1, 0, 0, 0, 0},
          plat::LocalDateTime{2024, 1, 1, 10, 0, 0, 60}}) {
        // Each listed time, including the first of the year and 60 ms padded to "060", must match
        // the general formatter.
        std::string text = "x";
        common::AppendLogTime(text, time);
        EXPECT_EQ(text, "x" + plat::Utf16ToUtf8(
                                  common::LocalFormatDateTime(common::kLogTimeFormat, time)));
    }
}

// clock_ is a member, so it is built before and destroyed after any logger declared in a test body
// that reads it.
class LoggerThreaded : public testing_support::SandboxTest {
  protected:
    std::filesystem::path LogFolder() const {
        return Folder() / (plat::ProgramFileName() + ".Log");
    }
    std::string ReadLog(const std::string& name) const { return ReadFile(LogFolder() / name); }

    FakeClock clock_{kMorning};
};
using CacheFileStreamThreaded = LoggerThreaded;

// Leaving the inner scope destroys the logger, which must have written every entry before the file
// is read.
TEST_F(LoggerThreaded, WriteLogEntriesHaveExactBytes) {
    {
        IocpLogger logger(clock_);
        logger.WriteLog("abc", LogType::ltNormal);
        // An empty text still gives a whole entry.
        logger.WriteLog("", LogType::ltNormal);
        logger.WriteLog("x\ny\r\n", LogType::ltNormal);  // line breaks reach the file as they are
        // The expected entry shows the converted text.
        logger.WriteLog("\xB2\xD9\xD7\xF7", LogType::ltNormal);  // CP936 text becomes UTF-8
    }
    EXPECT_EQ(ReadLog("2024-03-09.log"),
              kBom + Entry("abc\r\n") + Entry("\r\n") + Entry("x\ny\r\n\r\n") + Entry("操作\r\n"));
}

// The empty WAR file already exists, so its entry goes in without the leading bytes. The normal
// file is made by the first logger, and the restarted logger appends to it without a second copy.
TEST_F(LoggerThreaded, ExistingFileGetsAppendedWithoutByteOrderMark) {
    std::filesystem::create_directories(LogFolder());
    WriteFile(LogFolder() / "WAR-2024-03-09.log", "");
    {
        IocpLogger first(clock_);
        first.WriteLog("one", LogType::ltNormal);
        first.WriteLog("w", LogType::ltWarning);
    }
    IocpLogger restarted(clock_);
    restarted.WriteLog("two", LogType::ltNormal);
    restarted.Shutdown();
    EXPECT_EQ(ReadLog("2024-03-09.log"), kBom + Entry("one\r\n") + Entry("two\r\n"));
    EXPECT_EQ(ReadLog("WAR-2024-03-09.log"), Entry("w\r\n"));
}

// Each type has its own file name prefix; the exception prefix is not ASCII.
TEST_F(LoggerThreaded, EachTypeWritesItsOwnFile) {
    const std::pair<LogType, std::string> files[] = {
        {LogType::ltNormal, "2024-03-09.log"},
        {LogType::ltWarning, "WAR-2024-03-09.log"},
        {LogType::ltError, "ERR-2024-03-09.log"},
        {LogType::ltException, "操作EXP-2024-03-09.log"},
    };
    IocpLogger logger(clock_);
    for (const auto& [type, name] : files)
        logger.WriteLog(std::to_string(static_cast<int>(type)), type);
    logger.Shutdown();
    for (const auto& [type, name] : files)
        EXPECT_EQ(ReadLog(name), kBom + Entry(std::to_string(static_cast<int>(type)) + "\r\n"));
    // Exactly four files shows that no other file was created.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(LogFolder()), {}), 4);
}

// AppendLog swaps each CRLF and each lone LF for crlf and keeps a lone CR. An empty crlf leaves
// the text unchanged. Its entries end in one "\r\n", not two.
TEST_F(LoggerThreaded, LineBreaksAreReplacedByTheGivenText) {
    struct Case {
        std::u16string log, crlf;
        std::string expected;
    };
    const Case cases[] = {
        {u"a\r\nb\nc", u"|", "a|b|c"},
        {u"a\r\nb", u"\r\n", "a\r\r\nb"},  // the LF brought in by the first pass is replaced too
        {u"a\rb\n\n", u"<>", "a\rb<><>"},
        {u"a\r\nb\nc", u"", "a\r\nb\nc"},
    };
    IocpLogger logger(clock_);
    std::string expected = kBom;
    for (const Case& c : cases) {
        logger.AppendLog(c.log, LogType::ltNormal, c.crlf);
        expected += Entry(c.expected);
    }
    // printf-style form; the empty crlf means no replacing.
    logger.AppendLog(LogType::ltNormal, u"", "%s=%d", "n", 5);
    // A custom time format gives the entry time "09h05" instead of the default.
    logger.AppendLog(u"HH'h'NN", LogType::ltNormal, u"", "%03d", 7);
    logger.Shutdown();
    EXPECT_EQ(ReadLog("2024-03-09.log"), expected + Entry("n=5") + Entry("007", "09h05"));
}

// A new date closes only the file of the type whose entry carries it. Until an error entry of the
// new day arrives, the first day's error file stays open with its entry unflushed.
TEST_F(LoggerThreaded, NewDayClosesOnlyThatTypesFile) {
    IocpLogger logger(clock_);
    logger.WriteLog("n1", LogType::ltNormal);
    logger.WriteLog("e1", LogType::ltError);
    clock_.SetNow({2024, 3, 10, 0, 0, 1, 0});
    logger.WriteLog("n2", LogType::ltNormal);

    EXPECT_EQ(ReadLog("2024-03-09.log"), kBom + Entry("n1\r\n"));
    // The error file of the first day is still held, its entry not yet written.
    EXPECT_THROW(common::CacheFileStream((LogFolder() / "ERR-2024-03-09.log").string(), clock_),
                 LogFileError);
    EXPECT_EQ(ReadLog("ERR-2024-03-09.log"), "");

    // The first error entry of the new day closes the old error file and flushes it.
    logger.WriteLog("e2", LogType::ltError);
    EXPECT_EQ(ReadLog("ERR-2024-03-09.log"), kBom + Entry("e1\r\n"));
    logger.Shutdown();
    EXPECT_EQ(ReadLog("2024-03-10.log"), kBom + Entry("n2\r\n", "00:00:01:000"));
    EXPECT_EQ(ReadLog("ERR-2024-03-10.log"), kBom + Entry("e2\r\n", "00:00:01:000"));
}

// While another writer holds the ERR file, error entries are lost with one stderr line per file,
// and normal entries are not affected.
TEST_F(LoggerThreaded, FileHeldByAnotherWriterLosesThatTypesEntriesAndSaysSoOnce) {
    std::filesystem::create_directories(LogFolder());
    const std::string held = (LogFolder() / "ERR-2024-03-09.log").string();
    const std::string heldNextDay = (LogFolder() / "ERR-2024-03-10.log").string();
    IocpLogger logger(clock_);
    // Capturing starts before the holder opens, so the first report is caught.
    testing::internal::CaptureStderr();
    {
        common::CacheFileStream holder(held, clock_);
        logger.WriteLog("lost", LogType::ltError);
        logger.WriteLog("lost again", LogType::ltError);
        logger.WriteLog("fine", LogType::ltNormal);
    }
    // Once the holder is gone, this entry reopens the file and is kept.
    logger.WriteLog("after", LogType::ltError);  // the next entry tries again
    clock_.SetNow({2024, 3, 10, 0, 0, 1, 0});
    {
        common::CacheFileStream holder(heldNextDay, clock_);
        logger.WriteLog("lost next day", LogType::ltError);  // another file fails anew
    }
    const std::string busy =
        "The process cannot access the file because it is being used by another process. Its "
        "log entries are lost.\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot open file \"" + held + "\". " + busy +
                                                          "Cannot open file \"" + heldNextDay +
                                                          "\". " + busy);
    logger.Shutdown();
    EXPECT_EQ(ReadFile(held), kBom + Entry("after\r\n"));
    EXPECT_EQ(ReadLog("2024-03-09.log"), kBom + Entry("fine\r\n"));
}

// A plain file sits where the folder belongs, so the folder cannot be made. This is reported as
// the log file failing to be created, and the next entry tries again.
TEST_F(LoggerThreaded, FolderThatCannotBeMadeShowsAsFileErrorAndIsRetried) {
    WriteFile(LogFolder(), "a file where the folder belongs");
    IocpLogger logger(clock_);
    testing::internal::CaptureStderr();
    logger.WriteLog("lost", LogType::ltNormal);
    EXPECT_THAT(
        testing::internal::GetCapturedStderr(),
        HasSubstr("Cannot create file \"" + (LogFolder() / "2024-03-09.log").string() + "\"."));
    // With the path freed, the next entry creates the folder and the file.
    std::filesystem::remove(LogFolder());
    logger.WriteLog("kept", LogType::ltNormal);
    logger.Shutdown();
    EXPECT_EQ(ReadLog("2024-03-09.log"), kBom + Entry("kept\r\n"));
}

TEST_F(LoggerThreaded, FiltersDropEntriesAndConsoleEchoesTheRest) {
    IocpLogger logger(clock_);
    // Filters are a bit mask over types: every type except warnings.
    logger.SetFilters(common::kAllLogTypes & ~common::LogTypeBit(LogType::ltWarning));
    logger.SetShowConsole(true);
    testing::internal::CaptureStdout();
    logger.WriteLog("dropped", LogType::ltWarning);
    logger.WriteLog("shown", LogType::ltError);
    // The console copy is the file entry wrapped in the escape sequences shown; dropped entries
    // print nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\x1b[91m" + Entry("shown\r\n") + "\x1b[0m");
    logger.Shutdown();
    EXPECT_FALSE(std::filesystem::exists(LogFolder() / "WAR-2024-03-09.log"));
    EXPECT_EQ(ReadLog("ERR-2024-03-09.log"), kBom + Entry("shown\r\n"));
}

// Shutdown can be called twice. Later calls neither throw nor write, and the folder is never made,
// because nothing was logged before.
TEST_F(LoggerThreaded, CallsAfterShutdownLeaveNoTrace) {
    IocpLogger logger(clock_);
    logger.Shutdown();
    logger.Shutdown();
    EXPECT_NO_THROW(logger.WriteLog("late", LogType::ltNormal));
    EXPECT_NO_THROW(logger.AppendLog(LogType::ltError, u"", "%d", 1));
    EXPECT_FALSE(std::filesystem::exists(LogFolder()));
}

// 8 threads write 2000 entries each while the main thread drives flushes.
TEST_F(LoggerThreaded, EntriesFromManyThreadsAllArriveInOrderPerThread) {
    constexpr int kThreads = 8;
    constexpr int kEntries = 2000;
    IocpLogger logger(clock_);
    std::atomic<int> running{kThreads};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEntries; ++i)
                    logger.WriteLog(std::to_string(t) + ":" + std::to_string(i), LogType::ltNormal);
                --running;
            });
        }
        // Flushes swap the buffers while the threads append.
        while (running > 0) {
            // Together with the CacheFileStream test, where 999 ticks give no flush and 1000 do,
            // steps of 500 make a flush due every second step.
            clock_.Advance(500);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    logger.Shutdown();
    std::string body = ReadLog("2024-03-09.log");
    ASSERT_EQ(body.rfind(kBom, 0), 0u);
    std::vector<int> next(kThreads, 0);
    std::vector<std::string> texts = WriteLogTexts(body.substr(kBom.size()));
    // All 16000 entries must arrive: at this pace none may be dropped.
    ASSERT_EQ(texts.size(), static_cast<size_t>(kThreads * kEntries));
    for (const std::string& text : texts) {
        // stoi reads the thread number before the ':'; each thread's indices must follow on
        // without gaps.
        int t = std::stoi(text);
        EXPECT_EQ(text, std::to_string(t) + ":" + std::to_string(next[t]++));
    }
}

// Shutdown comes while writers still call WriteLog; later calls are ignored, and whatever reached
// the file must be whole "busy" entries.
TEST_F(LoggerThreaded, ShutdownWhileThreadsWriteLeavesWholeEntries) {
    IocpLogger logger(clock_);
    std::atomic<bool> started{false};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) {
                    logger.WriteLog("busy", LogType::ltNormal);
                    started = true;
                }
            });
        }
        // At least one entry is in before Shutdown, so the file exists.
        ASSERT_TRUE(testing_support::WaitFor([&] { return started.load(); }));
        logger.Shutdown();
    }
    std::string body = ReadLog("2024-03-09.log");
    ASSERT_EQ(body.rfind(kBom, 0), 0u);
    for (const std::string& text : WriteLogTexts(body.substr(kBom.size())))
        EXPECT_EQ(text, "busy");
}

TEST_F(CacheFileStreamThreaded, FlushesOncePerIntervalAndKeepsAllOnClose) {
    const std::filesystem::path path = Folder() / "w.log";
    {
        // Waits 999 ticks plus a real 250 ms, giving the writer time to act, and nothing may be
        // written yet. One more tick makes the flush due.
        common::CacheFileStream writer(path.string(), clock_);
        writer.AppendStr(std::string_view("abc"));
        clock_.Advance(999);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
        clock_.Advance(1);
        EXPECT_TRUE(testing_support::WaitFor([&] { return ReadFile(path) == kBom + "abc"; }));
        // UTF-16 text reaches the file as UTF-8.
        writer.AppendStr(u"é");  // closed before its flush is due
    }
    EXPECT_EQ(ReadFile(path), kBom + "abc" + "é");
}

// The texts of a body of entries made by WriteLog-shaped lines: entries' texts in order, and
// the sum of the counts in the entries that tell of dropped ones.
struct Drops {
    std::vector<std::string> texts;
    uint64_t dropped = 0;
};
// Only texts that end exactly in the report phrase count as drop reports, and their leading number
// is added up. Every other text is kept in order.
Drops ReadDrops(const std::string& body) {
    const std::string tail = " log entries were dropped: they came faster than the disk took them.";
    Drops drops;
    for (std::string& text : WriteLogTexts(body)) {
        const size_t at = text.find(tail);
        if (at != std::string::npos && at + tail.size() == text.size())
            drops.dropped += std::stoull(text.substr(0, at));
        else
            drops.texts.push_back(std::move(text));
    }
    return drops;
}

TEST_F(LoggerThreaded, CallersNeverWaitForAStalledWriterAndTheDropCountFollowsOnceRoomReturns) {
    // Entries of about 100 bytes, twice as many as the ring of the file holds.
    constexpr int kThreads = 8;
    constexpr int kEntries = 20000;
    const std::string padding(90, 'x');
    IocpLogger logger(clock_);
    logger.WriteLog("first", LogType::ltNormal);  // opened here: the opening reads the ticks too
    // From now on the writer's next read of the ticks blocks, so nothing reaches the disk.
    clock_.HoldTicks();
    // Waits until the writer is actually stuck in TickCount.
    ASSERT_TRUE(testing_support::WaitFor([&] { return clock_.TickReaders() > 0; }));
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEntries; ++i) {
                    logger.WriteLog(std::to_string(t) + ":" + std::to_string(i) + " " + padding,
                                    LogType::ltNormal);
                }
            });
        }
    }
    // Every caller has returned while the writer still stands still: none waited for it.
    EXPECT_EQ(clock_.TickReaders(), 1);
    // Nothing, not even "first", has been written while the writer stands still.
    EXPECT_EQ(ReadLog("2024-03-09.log"), "");
    clock_.FreeTicks();
    // With no entry coming any more, the writer itself tells of the drops once it made room.
    EXPECT_TRUE(testing_support::WaitFor([&] {
        return ReadLog("2024-03-09.log").find(" log entries were dropped") != std::string::npos;
    }));
    logger.Shutdown();

    const std::string body = ReadLog("2024-03-09.log");
    ASSERT_EQ(body.rfind(kBom, 0), 0u);
    const Drops drops = ReadDrops(body.substr(kBom.size()));
    ASSERT_FALSE(drops.texts.empty());
    EXPECT_EQ(drops.texts.front(), "first");
    EXPECT_GT(drops.dropped, 0u);
    // Each of the 160000 thread entries is either written or counted; 1 is taken off for "first".
    EXPECT_EQ(drops.texts.size() - 1 + drops.dropped, static_cast<uint64_t>(kThreads * kEntries));
    std::vector<int> last(kThreads, -1);
    for (size_t n = 1; n < drops.texts.size(); ++n) {
        const std::string& text = drops.texts[n];
        const int t = std::stoi(text);
        const int i = std::stoi(text.substr(text.find(':') + 1));
        EXPECT_GT(i, last[t]) << text;
        last[t] = i;
    }
}

TEST_F(CacheFileStreamThreaded, EntryBeyondTheBoundIsDroppedAndCountedBeforeTheNextThatFits) {
    const std::filesystem::path path = Folder() / "w.log";
    {
        // Writer with a bound of 256 bytes.
        common::CacheFileStream writer(path.string(), clock_, 256);
        // The 18-byte entry fits, and Write returns the bytes taken.
        EXPECT_EQ(writer.Write(Entry("a\r\n").data(), 18), 18);
        const std::string tooBig = Entry(std::string(300, 'b') + "\r\n");
        // About 318 bytes exceed the bound: Write takes nothing and returns 0, and AppendStr below
        // drops too, so the report says 2.
        EXPECT_EQ(writer.Write(tooBig.data(), static_cast<int32_t>(tooBig.size())), 0);
        writer.AppendStr(tooBig);
        writer.AppendStr(Entry("c\r\n"));
    }
    EXPECT_EQ(
        ReadFile(path),
        kBom + Entry("a\r\n") +
            Entry("2 log entries were dropped: they came faster than the disk took them.\r\n") +
            Entry("c\r\n"));
}

TEST_F(CacheFileStreamThreaded, CallersNeverWaitAndEveryEntryIsWrittenOrCounted) {
    // Small buffers, so that eight threads outrun the writer; time stands still, so only the
    // buffers' filling wakes the writer.
    constexpr int kThreads = 8;
    constexpr int kEntries = 5000;
    const std::filesystem::path path = Folder() / "w.log";
    {
        // With a bound of only 4096 bytes and a still clock, only the filling of the buffers wakes
        // the writer.
        common::CacheFileStream writer(path.string(), clock_, 4096);
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&writer, t] {
                for (int i = 0; i < kEntries; ++i)
                    writer.AppendStr(Entry(std::to_string(t) + ":" + std::to_string(i) + "\r\n"));
            });
        }
    }
    const std::string body = ReadFile(path);
    ASSERT_EQ(body.rfind(kBom, 0), 0u);
    const Drops drops = ReadDrops(body.substr(kBom.size()));
    // Written and dropped entries together must equal all 40000.
    EXPECT_EQ(drops.texts.size() + drops.dropped, static_cast<uint64_t>(kThreads * kEntries));
    std::vector<int> last(kThreads, -1);
    for (const std::string& text : drops.texts) {
        const int t = std::stoi(text);
        const int i = std::stoi(text.substr(text.find(':') + 1));
        EXPECT_GT(i, last[t]) << text;  // in order per thread, gaps where entries were dropped
        last[t] = i;
    }
}

// Fills the file system of path until it takes no byte more.
void FillUp(const std::filesystem::path& path) {
    // Appends blocks until a write or flush fails; whatever fit stays in the file.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    const std::string block(4096, 'f');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
}

// A file system of the test's own that can be filled: FULL_DISK_FOLDER names a small tmpfs in a
// mount namespace of the test's own (tests/common/on_full_disk.sh, the ctest test
// "common_log_full_disk").
TEST(LogOnFullDisk, FailedWritesAreReportedOnceAndLoseNoByteOrderMark) {
    const char* folder = std::getenv("FULL_DISK_FOLDER");
    // Skips unless the folder of the fillable file system is given.
    if (folder == nullptr)
        GTEST_SKIP() << "needs a file system of its own: run the ctest test common_log_full_disk";
    const std::filesystem::path filler = std::filesystem::path(folder) / "filler";
    const std::filesystem::path log = std::filesystem::path(folder) / "ERR-2024-03-09.log";
    const auto read = [&log] {
        std::ifstream in(log, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    FakeClock clock(kMorning);  // stands still: only the test flushes
    testing::internal::CaptureStderr();
    {
        // The disk is full before the writer opens, so not even the leading bytes can go out.
        FillUp(filler);
        common::CacheFileStream writer(log.string(), clock);
        writer.AppendStr(std::string_view("lost 1"));
        writer.Flush();
        writer.AppendStr(std::string_view("lost 2"));
        writer.Flush();
        // Two failed flushes leave the file empty.
        EXPECT_EQ(read(), "");

        std::filesystem::remove(filler);
        writer.AppendStr(std::string_view("kept"));
        writer.Flush();
        // The leading bytes go out with the first flush that succeeds.
        EXPECT_EQ(read(), kBom + "kept");

        // Fails anew, after part of it went out: cut back to the whole entries.
        FillUp(filler);
        writer.AppendStr(std::string(3 * 4096, 'x'));
        writer.Flush();
        // The part of the 12288-byte entry that got out before the disk filled has been removed.
        EXPECT_EQ(read(), kBom + "kept");
        std::filesystem::remove(filler);
        writer.AppendStr(std::string_view("end"));
    }
    // Destruction flushes "end".
    EXPECT_EQ(read(), kBom + "keptend");
    const std::string report = "Cannot write file \"" + log.string() +
                               "\". No space left on device Its log entries are "
                               "lost.\n";
    // One report for each run of failures: the first run failed two flushes but reports once.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), report + report);
}

}  // namespace
