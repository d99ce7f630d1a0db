#pragma once
// Base64 in the MIME form both the encrypted HTTP bodies and the file-to-Base64 page function
// use: the standard alphabet with "=" padding, a CR LF pair after every 76 characters (also at
// the end of the text), but never after a last group that carries "=" padding.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Bytes that make one whole line of text (19 groups, 76 characters and CR LF).
constexpr size_t kBase64LineBytes = 57;

std::string Base64Encode(std::span<const uint8_t> bytes);
// The length of Base64Encode's text of byteCount bytes.
size_t Base64EncodedLength(size_t byteCount);
// Writes Base64Encode's text of the bytes at out and returns the end. The texts of pieces
// that are each a multiple of kBase64LineBytes long, but for the last, make the text of the
// whole when written one after another.
char* Base64EncodeTo(std::span<const uint8_t> bytes, char* out);

// Takes every character of the alphabet and skips all others ("=", line breaks, blanks)
// wherever they stand; a final group of 2 or 3 characters gives 1 or 2 bytes, a single
// leftover character none.
std::vector<uint8_t> Base64Decode(std::string_view text);
// The most bytes a text of that length decodes to.
size_t Base64DecodedMaxLength(size_t textLength);
// Writes Base64Decode's bytes at out (room for Base64DecodedMaxLength) and returns their count.
size_t Base64DecodeTo(std::string_view text, uint8_t* out);

}  // namespace common
