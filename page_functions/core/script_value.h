#pragma once
// The value a native page function hands back to the page's script: a text, true, or the
// script's undefined. The bridge passes a text up to its first NUL character, so zero
// characters at the end of a result (a decrypted text's padding) never reach the page.
#include <string>
#include <utility>

#include "platform/ansi_codec.h"

namespace page_functions {

struct ScriptValue {
    enum class Kind { Undefined, True, Text };

    Kind kind = Kind::Undefined;
    std::u16string text;  // Kind::Text only

    static ScriptValue Undefined() { return {}; }
    static ScriptValue True() { return {Kind::True, {}}; }
    static ScriptValue Text(std::u16string text) { return {Kind::Text, std::move(text)}; }

    bool operator==(const ScriptValue&) const = default;
};

// A text of the system code page as the page's text.
inline ScriptValue AnsiText(const plat::AnsiString& aText) {
    return ScriptValue::Text(plat::AnsiToUtf16(aText));
}

// No error may reach the page's engine: whatever escapes a function's work (memory running
// out, a text that does not decrypt) gives the function's failure value instead.
template <typename Work>
ScriptValue Guarded(ScriptValue aOnFailure, Work&& aWork) {
    try {
        return aWork();
    } catch (...) {
        return aOnFailure;
    }
}

}  // namespace page_functions
