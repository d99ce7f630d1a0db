#include "common/logger.h"

#include <cstdio>
#include <filesystem>
#include <limits>

#include "common/cache_file_stream.h"
#include "common/local_format.h"
#include "platform/program_paths.h"

namespace common {
namespace {

constexpr std::string_view kFilePrefix[kLogTypeCount] = {"", "WAR", "ERR", "操作EXP"};
// The console text attributes 7 (light grey), 14 (yellow), 12 (light red), 13 (light magenta)
// as terminal colours; after an entry the terminal goes back to its normal colour.
constexpr std::string_view kConsoleColour[kLogTypeCount] = {"\x1b[37m", "\x1b[93m", "\x1b[91m",
                                                            "\x1b[95m"};
constexpr std::string_view kConsoleNormal = "\x1b[0m";

size_t Index(LogType type) {
    return static_cast<size_t>(type);
}

std::u16string ReplaceAll(std::u16string_view text, std::u16string_view from,
                          std::u16string_view to) {
    std::u16string out;
    size_t start = 0;
    for (size_t at = text.find(from); at != std::u16string_view::npos;
         at = text.find(from, start)) {
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

// A failure other than the file's (out of memory): the entry is lost, standard error is told.
void ReportLostEntry() noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "A log entry is lost: %s\n", e.what());
    } catch (...) {
        std::fputs("A log entry is lost.\n", stderr);
    }
}

}  // namespace

// Counts a call in for its length; holds nothing once the logger is shut down.
class IocpLogger::Reference {
  public:
    explicit Reference(IocpLogger& logger) : logger_(logger), calls_(logger.AddRef()) {}
    ~Reference() {
        if (calls_ != nullptr)
            logger_.Release(*calls_);
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    explicit operator bool() const { return calls_ != nullptr; }

  private:
    IocpLogger& logger_;
    std::atomic<int32_t>* const calls_;
};

IocpLogger::IocpLogger(plat::Clock& clock)
    : clock_(clock), logFolder_(plat::ProgramFolder() + plat::ProgramFileName() + ".Log/") {}

IocpLogger::~IocpLogger() {
    Shutdown();
}

// The count of a call and the shut-down mark are each written before the other is read (all
// sequentially consistent): either the call sees the mark and backs out, or whoever checks for
// calls after the mark sees the call, and that call checks again when it ends.
std::atomic<int32_t>* IocpLogger::AddRef() {
    static std::atomic<size_t> nextSlot{0};
    thread_local const size_t slot = nextSlot.fetch_add(1, std::memory_order_relaxed);
    std::atomic<int32_t>& calls = callSlots_[slot % kCallSlots].calls;
    calls.fetch_add(1);
    if (!shutDown_.load())
        return &calls;
    Release(calls);
    return nullptr;
}

void IocpLogger::Release(std::atomic<int32_t>& calls) {
    calls.fetch_sub(1);
    if (shutDown_.load())
        CloseWhenIdle();
}

void IocpLogger::CloseWhenIdle() {
    for (const CallSlot& slot : callSlots_) {
        if (slot.calls.load() != 0)
            return;
    }
    if (!writersClosed_.exchange(true))
        CloseWriters();
}

void IocpLogger::Shutdown() {
    if (!shutDown_.exchange(true))
        CloseWhenIdle();
}

void IocpLogger::CloseWriters() {
    for (TypeFile& file : files_) {
        std::lock_guard lock(file.locker);
        file.current.store(nullptr);
        file.opened.clear();
    }
}

void IocpLogger::AppendLog(std::u16string_view log, std::u16string_view timeFormat, LogType type,
                           std::u16string_view crlf) noexcept {
    Reference reference(*this);
    if (!reference || (Filters() & LogTypeBit(type)) == 0)
        return;
    try {
        AppendLine(log, timeFormat, type, crlf);
    } catch (...) {
        ReportLostEntry();
    }
}

void IocpLogger::AppendLine(std::u16string_view log, std::u16string_view timeFormat, LogType type,
                            std::u16string_view crlf) {
    // The clock is read once: the entry's time also picks its day's file.
    const plat::LocalDateTime now = clock_.Now();
    std::string line;
    line.reserve(log.size() + 32);
    if (timeFormat == kLogTimeFormat)
        AppendLogTime(line, now);
    else
        line += plat::Utf16ToUtf8(LocalFormatDateTime(timeFormat, now));
    line += ' ';
    if (crlf.empty())
        line += plat::Utf16ToUtf8(log);
    else
        line += plat::Utf16ToUtf8(ReplaceAll(ReplaceAll(log, u"\r\n", crlf), u"\n", crlf));
    line += "\r\n";
    Deliver(line, type, now);
}

void IocpLogger::Deliver(std::string_view line, LogType type, const plat::LocalDateTime& now) {
    if (ShowConsole())
        Echo(line, type);
    WriteToFile(line, type, now);
}

void IocpLogger::AppendLog(std::u16string_view log, LogType type,
                           std::u16string_view crlf) noexcept {
    AppendLog(log, kLogTimeFormat, type, crlf);
}

void IocpLogger::AppendLog(std::u16string_view timeFormat, LogType type, std::u16string_view crlf,
                           const char* fmt, ...) noexcept {
    va_list args;
    va_start(args, fmt);
    AppendFormatted(timeFormat, type, crlf, fmt, args);
    va_end(args);
}

void IocpLogger::AppendLog(LogType type, std::u16string_view crlf, const char* fmt, ...) noexcept {
    va_list args;
    va_start(args, fmt);
    AppendFormatted(kLogTimeFormat, type, crlf, fmt, args);
    va_end(args);
}

void IocpLogger::AppendFormatted(std::u16string_view timeFormat, LogType type,
                                 std::u16string_view crlf, const char* fmt, va_list args) noexcept {
    Reference reference(*this);
    if (!reference)
        return;
    try {
        AppendLog(LocalFormatV(fmt, args), timeFormat, type, crlf);
    } catch (...) {
        ReportLostEntry();
    }
}

void IocpLogger::WriteLog(const plat::AnsiString& text, LogType type) noexcept {
    // After the shut-down not even the conversion runs: a call may come from a static's
    // destructor at exit, when the thread's converters are gone.
    Reference reference(*this);
    if (!reference || (Filters() & LogTypeBit(type)) == 0)
        return;
    try {
        // The worker's line for this text, CR LF added and no line break replaced, built in
        // UTF-8 at once: plain ASCII is copied, only other text goes through a conversion.
        const plat::LocalDateTime now = clock_.Now();
        std::string line;
        line.reserve(text.size() + 32);
        AppendLogTime(line, now);
        line += ' ';
        if (plat::IsAscii(text))
            line += text;
        else
            line += plat::AnsiToUtf8(text);
        line += "\r\n\r\n";
        Deliver(line, type, now);
    } catch (...) {
        ReportLostEntry();
    }
}

void IocpLogger::Echo(std::string_view line, LogType type) {
    std::string text(kConsoleColour[Index(type)]);
    text += line;
    text += kConsoleNormal;
    std::lock_guard lock(consoleLocker_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void IocpLogger::WriteToFile(std::string_view line, LogType type, const plat::LocalDateTime& now) {
    // The usual way, without a lock: the type's file is open for the entry's day and takes it.
    CacheFileStream* const writer = files_[Index(type)].current.load(std::memory_order_acquire);
    if (writer != nullptr && writer->FileTime().SameDate(now) &&
        writer->Append(line) != CacheFileStream::Appended::kClosed)
        return;
    WriteOpening(line, type, now);
}

void IocpLogger::WriteOpening(std::string_view line, LogType type, const plat::LocalDateTime& now) {
    TypeFile& file = files_[Index(type)];
    std::lock_guard lock(file.locker);
    CacheFileStream* writer = file.current.load(std::memory_order_relaxed);
    if (writer != nullptr && !writer->FileTime().SameDate(now)) {
        file.current.store(nullptr, std::memory_order_relaxed);
        writer->Close();  // the earlier day's file gets everything it holds first
        writer = nullptr;
    }
    if (writer == nullptr) {
        std::error_code ignored;  // a missing folder shows through the file's own error
        std::filesystem::create_directories(logFolder_, ignored);
        const std::string fileName = logFolder_ + GetLogFileName(type, now);
        file.opened.reserve(file.opened.size() + 1);  // so that no failure follows the opening
        try {
            file.opened.push_back(std::make_unique<CacheFileStream>(fileName, clock_));
        } catch (const LogFileError& e) {
            // The entry is lost and the next one tries again; standard error hears of the file
            // once, not at every entry.
            if (file.failedFile != fileName)
                ReportLogFileFailure(e.what());
            file.failedFile = fileName;
            return;
        }
        file.failedFile.clear();
        writer = file.opened.back().get();
        file.current.store(writer, std::memory_order_release);
    }
    // Only under this lock is a file closed: this one takes the entry or drops it.
    writer->Append(line);
}

std::string IocpLogger::GetLogFileName(LogType type, const plat::LocalDateTime& dateTime) {
    std::string name(kFilePrefix[Index(type)]);
    if (!name.empty())
        name += '-';
    name += plat::Utf16ToUtf8(LocalFormatDateTime(u"YYYY-MM-DD", dateTime));
    name += ".log";
    return name;
}

IocpLogger& Logger() {
    // Never freed: a call that comes after the shut-down still finds a valid, closed logger.
    static IocpLogger* const logger = new IocpLogger(plat::SystemClock());
    struct ShutdownAtExit {
        IocpLogger* logger;
        ~ShutdownAtExit() { logger->Shutdown(); }
    };
    static const ShutdownAtExit atExit{logger};
    return *logger;
}

void ShutdownLogger() {
    Logger().Shutdown();
}

void LogText(std::u16string_view log, LogType type, std::u16string_view crlf) noexcept {
    Logger().AppendLog(log, type, crlf);
}

void WriteLog(const plat::AnsiString& text, LogType type) noexcept {
    Logger().WriteLog(text, type);
}

uint32_t TickCountDiff(uint32_t aOld, uint32_t aNew) {
    if (aOld <= aNew)
        return aNew - aOld;
    return std::numeric_limits<uint32_t>::max() - aOld + aNew;
}

}  // namespace common
