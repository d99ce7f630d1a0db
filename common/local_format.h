#pragma once
// Formatting under the calling thread's locale, built afresh at each call: nothing shared is
// changed, so any thread may format at any time.
#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace common {

// printf-style formatting; the format and %s arguments are UTF-8. Numbers follow the calling
// thread's locale. Throws std::invalid_argument when the arguments cannot be formatted.
std::u16string LocalFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::u16string LocalFormatV(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

// Date-time formatting with the letters of the programs' formats, case-insensitive:
// yy/yyyy year, m/mm month, d/dd day, h/hh hour (00-23), n/nn minute, s/ss second,
// z/zzz millisecond (one letter: no leading zeros); ":" is the locale's time separator
// (":" in the usual settings); text in single or double quotes and every other character
// is copied as it is. "HH:NN:SS:ZZZ" gives 09:05:03:007.
std::u16string LocalFormatDateTime(std::u16string_view fmt, const plat::LocalDateTime& dateTime);

// The log's time text, "HH:NN:SS:ZZZ" as LocalFormatDateTime gives it, appended to out as
// UTF-8: the form every entry carries, made without building a format.
constexpr std::u16string_view kLogTimeFormat = u"HH:NN:SS:ZZZ";
void AppendLogTime(std::string& out, const plat::LocalDateTime& dateTime);

}  // namespace common
