/*
 * Turns values into text with std::to_chars, which ignores the process locale. FormatNumber uses
 * its shortest round-trip form, and FormatValue adds fixed-point rounding for reals when decimals
 * are given.
 */
#include "report/core/value_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace report {

std::string FormatNumber(double value) {
    std::array<char, 32> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

std::string FormatValue(const VariableValue& value, std::optional<int> decimals) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* whole = std::get_if<std::int32_t>(&value)) {
        return std::to_string(*whole);
    }
    double real = std::get<double>(value);
    // Infinities and NaN keep the shortest form even when decimals are set.
    if (!decimals || !std::isfinite(real)) {
        return FormatNumber(real);
    }
    std::array<char, 400> buffer{};
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), real,
                                std::chars_format::fixed, *decimals);
    std::string text(buffer.data(), result.ptr);
    // A small negative amount rounded to zero prints as zero, not "-0.00".
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

}  // namespace report
