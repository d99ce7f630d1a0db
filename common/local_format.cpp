/*
 * Formats text for display and logs: printf-style formatting turned from UTF-8 into UTF-16, a
 * fixed time stamp appended as narrow chars, and a date-time pattern expander that reads letter
 * runs in either case. Numbers come from digit loops that clamp negatives to zero rather than from
 * the locale.
 */
#include "common/local_format.h"

#include <cstdio>
#include <stdexcept>

#include "platform/ansi_codec.h"

namespace common {
namespace {

// Linux locales carry no time separator of their own; this is the one of the usual settings.
constexpr char16_t kTimeSeparator = u':';

// ASCII-only; other characters pass unchanged, which lets pattern letters match in either case.
char16_t ToLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Writes the value in decimal, zero-padded on the left to minDigits; a negative value prints as 0.
// Padding never truncates: 7 with 2 gives "07", 2024 with 2 gives "2024". Twelve slots hold any
// 32-bit unsigned.
void AppendNumber(std::u16string& out, int value, size_t minDigits) {
    char16_t digits[12];
    size_t count = 0;
    unsigned v = value < 0 ? 0u : static_cast<unsigned>(value);
    do {
        digits[count++] = static_cast<char16_t>(u'0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = count; i < minDigits; ++i)
        out += u'0';
    while (count > 0)
        out += digits[--count];
}

}  // namespace

// va_end has to run on both paths, so an exception from LocalFormatV is rethrown only after it.
std::u16string LocalFormat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    try {
        std::u16string text = LocalFormatV(fmt, args);
        va_end(args);
        return text;
    } catch (...) {
        va_end(args);
        throw;
    }
}

std::u16string LocalFormatV(const char* fmt, va_list args) {
    va_list measure;
    // vsnprintf consumes a va_list, so the sizing pass works on a copy and leaves args intact for
    // the real pass.
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (length < 0)
        throw std::invalid_argument(std::string("Format '") + fmt + "' invalid or incompatible");
    // The buffer is length chars, and the write is given length+1 so the terminator lands in the
    // slot std::string keeps past size().
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, fmt, args);
    return plat::Utf8ToUtf16(text);
}

// Appends HH:MM:SS:mmm, splitting the millisecond into a hundreds digit plus two more; 9:05:03 and
// 47 ms give "09:05:03:047". Negative fields print as zeros, and each field keeps only its low
// digits.
void AppendLogTime(std::string& out, const plat::LocalDateTime& dateTime) {
    const auto two = [&out](int value) {
        const auto v = static_cast<unsigned>(value < 0 ? 0 : value);
        out += static_cast<char>('0' + v / 10 % 10);
        out += static_cast<char>('0' + v % 10);
    };
    constexpr char kSeparator = static_cast<char>(kTimeSeparator);
    // Narrowing to char keeps the separator's value only while it is ASCII, and the assert
    // enforces that at compile time.
    static_assert(kTimeSeparator < 0x80);
    two(dateTime.hour);
    out += kSeparator;
    two(dateTime.minute);
    out += kSeparator;
    two(dateTime.second);
    out += kSeparator;
    const auto ms = static_cast<unsigned>(dateTime.millisecond < 0 ? 0 : dateTime.millisecond);
    out += static_cast<char>('0' + ms / 100 % 10);
    two(static_cast<int>(ms % 100));
}

std::u16string LocalFormatDateTime(std::u16string_view fmt, const plat::LocalDateTime& dateTime) {
    std::u16string out;
    size_t i = 0;
    while (i < fmt.size()) {
        char16_t c = fmt[i];
        // Quoted text is copied without its quotes. An unclosed quote runs to the pattern's end,
        // and i = end+1 then passes size, which ends the loop.
        if (c == u'"' || c == u'\'') {
            size_t end = fmt.find(c, i + 1);
            if (end == std::u16string_view::npos)
                end = fmt.size();
            out.append(fmt.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        // Repeats of one letter in any case form a single run: "yyyy" is one run of 4, while "MMd"
        // gives a run of 2 for m, then 1 for d.
        char16_t letter = ToLower(c);
        size_t run = 1;
        while (i + run < fmt.size() && ToLower(fmt[i + run]) == letter)
            ++run;
        // A run of two or more pads to two digits, and a single letter prints bare: day 5 gives
        // "5" for d, "05" for dd.
        size_t width = run >= 2 ? 2 : 1;
        switch (letter) {
            case u'y':
                // y or yy give the year's last two digits zero-padded (2024 gives "24"); three or
                // more letters give at least four digits.
                if (run <= 2)
                    AppendNumber(out, dateTime.year % 100, 2);
                else
                    AppendNumber(out, dateTime.year, 4);
                break;
            case u'm':
                AppendNumber(out, dateTime.month, width);
                break;
            case u'd':
                AppendNumber(out, dateTime.day, width);
                break;
            case u'h':
                AppendNumber(out, dateTime.hour, width);
                break;
            case u'n':
                AppendNumber(out, dateTime.minute, width);
                break;
            case u's':
                AppendNumber(out, dateTime.second, width);
                break;
            case u'z':
                // zzz pads to three digits (7 gives "007"); z and zz print the millisecond bare.
                AppendNumber(out, dateTime.millisecond, run >= 3 ? 3 : 1);
                break;
            case u':':
                out.append(run, kTimeSeparator);
                break;
            default:
                // Any other character, including a run of an unknown letter, is copied as it
                // stands.
                out.append(fmt.substr(i, run));
                break;
        }
        i += run;
    }
    return out;
}

}  // namespace common
