#pragma once
// Base64 in the MIME form both the encrypted HTTP bodies and the file-to-Base64 page function
// use: the standard alphabet with "=" padding, a CR LF pair after every 76 characters (also at
// the end of the text), but never after a last group that carries "=" padding.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

std::string Base64Encode(std::span<const uint8_t> bytes);

// Takes every character of the alphabet and skips all others ("=", line breaks, blanks)
// wherever they stand; a final group of 2 or 3 characters gives 1 or 2 bytes, a single
// leftover character none.
std::vector<uint8_t> Base64Decode(std::string_view text);

}  // namespace common
