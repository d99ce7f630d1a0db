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

// Holds one reference for the length of a call; holds none once the logger is shut down.
class IocpLogger::Reference {
  public:
    explicit Reference(IocpLogger& logger) : logger_(logger), held_(logger.AddRef()) {}
    ~Reference() {
        if (held_)
            logger_.Release();
    }
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;
    explicit operator bool() const { return held_; }

  private:
    IocpLogger& logger_;
    bool held_;
};

IocpLogger::IocpLogger(plat::Clock& clock)
    : clock_(clock), logFolder_(plat::ProgramFolder() + plat::ProgramFileName() + ".Log/") {}

IocpLogger::~IocpLogger() {
    Shutdown();
}

bool IocpLogger::AddRef() {
    int32_t count = refCount_.load(std::memory_order_relaxed);
    do {
        if (count <= 0)
            return false;
    } while (!refCount_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel,
                                              std::memory_order_relaxed));
    return true;
}

void IocpLogger::Release() {
    if (refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        CloseWriters();
}

void IocpLogger::Shutdown() {
    if (!ownerReleased_.exchange(true))
        Release();
}

void IocpLogger::CloseWriters() {
    for (size_t i = 0; i < kLogTypeCount; ++i) {
        std::lock_guard lock(fileLocker_[i]);
        fileWriters_[i].reset();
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
    std::lock_guard lock(fileLocker_[Index(type)]);
    std::unique_ptr<CacheFileStream>& writer = fileWriters_[Index(type)];
    if (writer && !writer->FileTime().SameDate(now))
        writer.reset();  // the earlier day's file gets everything it holds first
    if (!writer) {
        std::error_code ignored;  // a missing folder shows through the file's own error
        std::filesystem::create_directories(logFolder_, ignored);
        const std::string fileName = logFolder_ + GetLogFileName(type, now);
        std::string& failedFile = failedFile_[Index(type)];
        try {
            writer = std::make_unique<CacheFileStream>(fileName, clock_);
        } catch (const LogFileError& e) {
            // The entry is lost and the next one tries again; standard error hears of the file
            // once, not at every entry.
            if (failedFile != fileName)
                ReportLogFileFailure(e.what());
            failedFile = fileName;
            return;
        }
        failedFile.clear();
    }
    writer->AppendStr(line);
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
