/*
 * Gives GoogleTest a PrintTo overload for ScriptValue, so a failed assertion shows the value's
 * kind and, for text, its content in quotes instead of raw bytes.
 */
#pragma once
// How test failures show a page function's result.
#include <ostream>

#include "page_functions/core/script_value.h"
#include "platform/ansi_codec.h"

namespace page_functions {

inline void PrintTo(const ScriptValue& value, std::ostream* os) {
    switch (value.kind) {
        case ScriptValue::Kind::Undefined:
            *os << "undefined";
            return;
        case ScriptValue::Kind::True:
            *os << "true";
            return;
        // The text is held as UTF-16 and converted to UTF-8 because the stream takes bytes.
        case ScriptValue::Kind::Text:
            *os << "text \"" << plat::Utf16ToUtf8(value.text) << "\"";
            return;
    }
}

}  // namespace page_functions
