#include "platform/number_text.h"

#include <charconv>
#include <limits>

namespace plat {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Skips leading blanks and takes an optional sign off the front; true when it was "-".
bool TakeBlanksAndSign(std::string_view& text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    text.remove_prefix(i);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    return negative;
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

}  // namespace

std::optional<int64_t> ParseWholeNumber(std::string_view text) {
    const bool negative = TakeBlanksAndSign(text);
    unsigned base = 10;
    if (!text.empty() && text.front() == '$') {
        base = 16;
        text.remove_prefix(1);
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    // The magnitude, clamped just above what an int64_t can hold so that it cannot wrap.
    constexpr uint64_t kLimit = uint64_t{1} << 63;
    uint64_t magnitude = 0;
    for (char c : text) {
        const unsigned digit = static_cast<unsigned>(DigitValue(c));
        if (digit >= base)
            return std::nullopt;
        magnitude = magnitude > kLimit / base ? kLimit + 1 : magnitude * base + digit;
    }
    if (negative)
        return magnitude >= kLimit ? std::numeric_limits<int64_t>::min()
                                   : -static_cast<int64_t>(magnitude);
    return magnitude >= kLimit ? std::numeric_limits<int64_t>::max()
                               : static_cast<int64_t>(magnitude);
}

std::optional<double> ParseDecimalNumber(std::string_view text) {
    const bool negative = TakeBlanksAndSign(text);
    // from_chars would take "inf" and "nan"; a decimal number starts with a digit or a point.
    if (text.empty() || (DigitValue(text.front()) > 9 && text.front() != '.'))
        return std::nullopt;
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return negative ? -value : value;
}

}  // namespace plat
