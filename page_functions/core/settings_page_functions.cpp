/*
 * Lets the page read and write one key of a settings file in the program's folder. The page's
 * UTF-16 section, key and value are converted to the code page, and the read value is converted
 * back. Each call runs inside Guarded, so a thrown error gives the function's failure value. The
 * SetConfig.ini functions only fix the file name.
 */
#include "page_functions/core/settings_page_functions.h"

#include <string>

#include "platform/ansi_codec.h"
#include "platform/profile.h"
#include "platform/program_paths.h"

namespace page_functions {
namespace {

std::string SettingsPath(const char* aFileName) {
    return plat::ProgramFolder() + aFileName;
}

}  // namespace

ScriptValue ReadSettingsValue(const char* aFileName, std::u16string_view aSection,
                              std::u16string_view aKey) {
    // The failure value is the empty text, the same answer a missing key gets from the "" default,
    // so the page cannot tell the two apart.
    return Guarded(ScriptValue::Text(u""), [&] {
        return AnsiText(plat::ReadProfileString(SettingsPath(aFileName),
                                                plat::Utf16ToAnsi(aSection),
                                                plat::Utf16ToAnsi(aKey), "", kIniValueMaxChars));
    });
}

ScriptValue WriteSettingsValue(const char* aFileName, std::u16string_view aSection,
                               std::u16string_view aKey, std::u16string_view aValue) {
    return Guarded(ScriptValue::Undefined(), [&] {
        const bool written =
            plat::WriteProfileString(SettingsPath(aFileName), plat::Utf16ToAnsi(aSection),
                                     plat::Utf16ToAnsi(aKey), plat::Utf16ToAnsi(aValue));
        // A refused write gives undefined, the same value as a thrown error.
        return written ? ScriptValue::True() : ScriptValue::Undefined();
    });
}

ScriptValue JsReadSetConfigIni(std::u16string_view aSection, std::u16string_view aKey) {
    return ReadSettingsValue(kSetConfigIni, aSection, aKey);
}

ScriptValue JsWriteSetConfigIni(std::u16string_view aSection, std::u16string_view aKey,
                                std::u16string_view aValue) {
    return WriteSettingsValue(kSetConfigIni, aSection, aKey, aValue);
}

}  // namespace page_functions
