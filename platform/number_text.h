#pragma once
// Numbers held in texts (JSON strings, ini values), read the same way whatever the process
// locale: "." is always the decimal point.
#include <cstdint>
#include <optional>
#include <string_view>

namespace plat {

// A whole number: leading blanks, an optional sign, then decimal digits, or hexadecimal digits
// after "$" or "0x". Nothing may follow. A number outside the 64-bit range saturates to the
// nearest end of it. Any other text gives nothing.
std::optional<int64_t> ParseWholeNumber(std::string_view text);

// A decimal number: leading blanks, an optional sign, digits with an optional "." and an
// optional exponent ("12.50", "-.5", "1e3"). Nothing may follow. Infinity, NaN, hexadecimal
// and a value beyond the range of a double give nothing.
std::optional<double> ParseDecimalNumber(std::string_view text);

}  // namespace plat
