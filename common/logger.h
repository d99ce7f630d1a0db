#pragma once
// The application logger: daily log files per entry type in "<program file name>.Log"
// beside the program, written by one writer thread per open file.
// (Interface agreed for all callers; the implementation fills in the rest.)
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/ansi_codec.h"

namespace common {

enum class LogType : uint8_t { ltNormal, ltWarning, ltError, ltException };

// The file error raised when the day's log file cannot be created or opened; the only
// logging failure a caller ever sees. Its text names the full path and the system's reason.
class LogFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Appends CR LF to the ANSI text and logs it. Callable from any thread, at any time;
// after shut-down it does nothing. May throw LogFileError.
void WriteLog(const plat::AnsiString& text, LogType type);

// Difference of two 32-bit tick counts, aOld the earlier. Across a wrap the result is one
// less than the time that passed; the link's timers rely on exactly this value.
uint32_t TickCountDiff(uint32_t aOld, uint32_t aNew);

}  // namespace common
