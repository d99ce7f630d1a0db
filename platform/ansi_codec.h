#pragma once
// Text conversions between the system's ANSI code page (936), UTF-16 and UTF-8.
// Characters that the target cannot hold become "?", as the Windows conversions do.
#include <string>
#include <string_view>

namespace plat {

// Bytes in the ANSI code page (936). Kept as bytes everywhere; converted only at the boundaries.
using AnsiString = std::string;

// Plain ASCII reads the same in all three encodings and needs no conversion.
bool IsAscii(std::string_view text);

std::u16string AnsiToUtf16(std::string_view ansi);
AnsiString Utf16ToAnsi(std::u16string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string AnsiToUtf8(std::string_view ansi);
AnsiString Utf8ToAnsi(std::string_view utf8);

// The longest start of an ANSI text that holds at most maxBytes bytes and ends on a character
// boundary: a double-byte character that would be cut in two is left out whole.
AnsiString CutAnsi(std::string_view ansi, size_t maxBytes);

}  // namespace plat
