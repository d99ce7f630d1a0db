#pragma once
// The page functions on the settings files beside the program, without the binding: the
// console binds them for "SetConfig.ini" and its own "dovad.ini", the ordering client for
// "SetConfig.ini" under the shorter names.
//
// UI thread, inside the page's script call. Each call opens, reads or writes, and closes the
// file; nothing is kept between calls. No function throws.
#include <string_view>

#include "page_functions/core/script_value.h"

namespace page_functions {

inline constexpr char kSetConfigIni[] = "SetConfig.ini";
// The reader's buffer holds 2048 characters with the closing NUL.
inline constexpr size_t kIniValueMaxChars = 2047;

// The value of aKey in aSection of the settings file aFileName beside the program (at most
// kIniValueMaxChars characters of it), "" when the file, section or key is missing or cannot
// be read.
ScriptValue ReadSettingsValue(const char* aFileName, std::u16string_view aSection,
                              std::u16string_view aKey);

// True once written (file and section created when missing, an empty value kept as an empty
// value); undefined, with nothing logged, when the system refuses the write.
ScriptValue WriteSettingsValue(const char* aFileName, std::u16string_view aSection,
                               std::u16string_view aKey, std::u16string_view aValue);

// JsReadSetConfigIni (2 declared arguments: 0 section, 1 key) and JsWriteSetConfigIni (3: 0
// section, 1 key, 2 value) on "SetConfig.ini".
ScriptValue JsReadSetConfigIni(std::u16string_view aSection, std::u16string_view aKey);
ScriptValue JsWriteSetConfigIni(std::u16string_view aSection, std::u16string_view aKey,
                                std::u16string_view aValue);

}  // namespace page_functions
