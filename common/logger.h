#pragma once
// The application logger: daily log files per entry type in "<program file name>.Log"
// beside the program, written by one writer thread per open file.
//
// Threads: every entry point may be called from any thread. A caller only formats its entry
// (plain ASCII is copied without conversion) and appends it to its file's ring without a lock
// (see CacheFileStream); the usual entry takes no lock at all, so that threads logging at once
// do not queue on each other. Opening a file (first entry of a type, first entry of a day) is
// the only disk work done on a caller's thread, under that type's lock. A caller never waits
// for the disk nor for a writer thread: when a file's ring is full, its entries are dropped and
// counted.
//
// Logging never fails for the caller: an entry whose file cannot be opened or written is lost,
// and standard error hears of the file once (again after it has worked and failed anew).
#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ansi_codec.h"
#include "platform/clock.h"

namespace common {

enum class LogType : uint8_t { ltNormal, ltWarning, ltError, ltException };
constexpr size_t kLogTypeCount = 4;

// A set of log types, bit n standing for the type of value n.
using LogTypeSets = uint8_t;
constexpr LogTypeSets LogTypeBit(LogType type) {
    return static_cast<unsigned>(type) < kLogTypeCount ? 1u << static_cast<unsigned>(type) : 0u;
}
constexpr LogTypeSets kAllLogTypes = 0x0F;

// The file error raised when the day's log file cannot be created or opened; the logger
// reports it on standard error. Its text names the full path and the system's reason.
class LogFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class CacheFileStream;

class IocpLogger {
  public:
    // Logs into "<program folder><program file name>.Log/" as the program paths give them
    // now; the clock gives the entries' times, the days of the files and the flush ticks.
    explicit IocpLogger(plat::Clock& clock);
    // Shuts down (see Shutdown); no call may be in progress.
    ~IocpLogger();
    IocpLogger(const IocpLogger&) = delete;
    IocpLogger& operator=(const IocpLogger&) = delete;

    // The worker: the entry's local time in timeFormat, a blank, the text, CR LF. A non-empty
    // crlf first replaces every CR LF pair of log, then every LF, by crlf; an empty one keeps
    // log as it is. When the type's file cannot be opened, the entry is lost.
    void AppendLog(std::u16string_view log, std::u16string_view timeFormat, LogType type,
                   std::u16string_view crlf) noexcept;
    // The same with the time format "HH:NN:SS:ZZZ".
    void AppendLog(std::u16string_view log, LogType type, std::u16string_view crlf) noexcept;
    // The same with the text made by LocalFormat(fmt, ...).
    void AppendLog(std::u16string_view timeFormat, LogType type, std::u16string_view crlf,
                   const char* fmt, ...) noexcept __attribute__((format(printf, 5, 6)));
    void AppendLog(LogType type, std::u16string_view crlf, const char* fmt, ...) noexcept
        __attribute__((format(printf, 4, 5)));
    // The programs' form: ANSI text with CR LF appended, no replacement of line breaks.
    void WriteLog(const plat::AnsiString& text, LogType type) noexcept;

    // Echo of every entry on the standard output, coloured by type.
    bool ShowConsole() const { return showConsole_.load(std::memory_order_relaxed); }
    void SetShowConsole(bool on) { showConsole_.store(on, std::memory_order_relaxed); }
    // Entries of a type outside the filters are dropped without a trace.
    LogTypeSets Filters() const { return filters_.load(std::memory_order_relaxed); }
    void SetFilters(LogTypeSets filters) {
        filters_.store(filters & kAllLogTypes, std::memory_order_relaxed);
    }

    // Shuts the logger down (again: nothing). Once no call is in progress any more, every
    // writer is closed with all it holds; from then on every call writes nothing. The object
    // itself stays valid.
    void Shutdown();

    // "2024-03-09.log", "WAR-2024-03-09.log", "ERR-...", "操作EXP-..." (UTF-8).
    static std::string GetLogFileName(LogType type, const plat::LocalDateTime& dateTime);

  private:
    class Reference;
    // The file of one type: its open day's file for the callers, opened and replaced under
    // locker. A file replaced at a new day is closed at once, its object kept until the
    // shut-down (a few hundred bytes a day): a caller may still hold it, and then finds it
    // closed and tries again under the lock.
    struct TypeFile {
        std::atomic<CacheFileStream*> current{nullptr};
        std::mutex locker;
        std::vector<std::unique_ptr<CacheFileStream>> opened;  // current among them
        // The file that failed to open and was reported; empty once one opened.
        std::string failedFile;
    };
    // The calls in progress, counted in slots of their own cache line, a thread always in the
    // same slot: one count for all made every thread's call wait for that line.
    static constexpr size_t kCallSlots = 32;
    struct alignas(64) CallSlot {
        std::atomic<int32_t> calls{0};
    };

    // Counts the call in: its slot's count, or null once the logger is shut down (it is never
    // revived).
    std::atomic<int32_t>* AddRef();
    // Counts the call out; the last call out after the shut-down closes the writers.
    void Release(std::atomic<int32_t>& calls);
    // Closes the writers once the shut-down has come and no call is in progress.
    void CloseWhenIdle();
    void AppendFormatted(std::u16string_view timeFormat, LogType type, std::u16string_view crlf,
                         const char* fmt, va_list args) noexcept
        __attribute__((format(printf, 5, 0)));
    void AppendLine(std::u16string_view log, std::u16string_view timeFormat, LogType type,
                    std::u16string_view crlf);
    // The finished UTF-8 line of an entry made at now: echoed, then written to the day's file.
    void Deliver(std::string_view line, LogType type, const plat::LocalDateTime& now);
    void Echo(std::string_view line, LogType type);
    void WriteToFile(std::string_view line, LogType type, const plat::LocalDateTime& now);
    // The way of an entry that found no open file of its day: under the type's lock.
    void WriteOpening(std::string_view line, LogType type, const plat::LocalDateTime& now);
    void CloseWriters();

    plat::Clock& clock_;
    std::array<CallSlot, kCallSlots> callSlots_;
    std::atomic<bool> shutDown_{false};
    std::atomic<bool> writersClosed_{false};
    std::array<TypeFile, kLogTypeCount> files_;
    std::mutex consoleLocker_;
    std::atomic<bool> showConsole_{false};
    std::atomic<LogTypeSets> filters_{kAllLogTypes};
    std::string logFolder_;
};

// The global logger, on the system clock; created on first use.
IocpLogger& Logger();
// The programs' last act at exit: closes the global logger's files with all they hold. Later
// calls are harmless. Also run at normal process exit in case a program did not.
void ShutdownLogger();
// The global logger's AppendLog(log, type, crlf).
void LogText(std::u16string_view log, LogType type, std::u16string_view crlf) noexcept;

// Appends CR LF to the ANSI text and logs it. Callable from any thread, at any time;
// after shut-down it does nothing. Never fails for the caller.
void WriteLog(const plat::AnsiString& text, LogType type) noexcept;

// Difference of two 32-bit tick counts, aOld the earlier. Across a wrap the result is one
// less than the time that passed; the link's timers rely on exactly this value.
uint32_t TickCountDiff(uint32_t aOld, uint32_t aNew);

}  // namespace common
