#pragma once
// Settings in ini files ("profile strings"), with the rules of the Windows profile functions
// that the settings files and the pages rely on:
// - the file is text in the ANSI code page (936), lines "[section]" and "key=value";
// - section and key names match without regard to ASCII case (the bytes of a double-byte
//   character compare as they are) and without their surrounding blanks; the first matching
//   section and, in it, the first matching key count;
// - a value read loses its surrounding blanks, and then one pair of matching single or double
//   quotation marks around it;
// - a write creates a missing file or section, replaces an existing key in its line (every
//   other line, comment and the order stay as they were) and stores an empty value as "key=".
// The file is opened, read or written, and closed at each call; nothing is cached.
#include <cstddef>
#include <limits>
#include <string>

#include "platform/ansi_codec.h"

namespace plat {

inline constexpr size_t kUnlimitedProfileChars = std::numeric_limits<size_t>::max();

// The value of key in section, or the default (its trailing blanks removed) when the file,
// the section or the key is missing. At most maxUtf16Chars characters of it (a double-byte
// character counts as one and is never cut in half): the Windows reader's buffer of N
// characters holds N - 1 and the closing NUL.
AnsiString ReadProfileString(const std::string& path, const AnsiString& section,
                             const AnsiString& key, const AnsiString& defaultValue,
                             size_t maxUtf16Chars = kUnlimitedProfileChars);

// A whole-number setting: the value read as a 32-bit whole number (decimal, or hexadecimal
// after "$" or "0x"); the default when the key is missing or its value is no such number.
int ReadProfileInt(const std::string& path, const AnsiString& section, const AnsiString& key,
                   int defaultValue);

// Writes value under key in section. False when the system refuses the write (the folder or
// the file is not writable, the file cannot be read); the file is then left as it was.
// Writes from several threads of the process are serialised.
bool WriteProfileString(const std::string& path, const AnsiString& section, const AnsiString& key,
                        const AnsiString& value);

}  // namespace plat
