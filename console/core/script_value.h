#pragma once
// The value a native page function hands back to the page's script: a text, true, or the
// script's undefined. The bridge passes a text up to its first NUL character, so zero
// characters at the end of a result (a decrypted text's padding) never reach the page.
#include <string>
#include <utility>

namespace console {

struct ScriptValue {
    enum class Kind { Undefined, True, Text };

    Kind kind = Kind::Undefined;
    std::u16string text;  // Kind::Text only

    static ScriptValue Undefined() { return {}; }
    static ScriptValue True() { return {Kind::True, {}}; }
    static ScriptValue Text(std::u16string text) { return {Kind::Text, std::move(text)}; }

    bool operator==(const ScriptValue&) const = default;
};

}  // namespace console
