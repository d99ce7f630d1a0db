// JSON texts from the network (command server bodies, pushes, pages' documents): any text
// parses or not without harm, every getter reads any value, and what the writers make of a
// parsed document parses again (so every string read is UTF-8).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace {

void ReadEveryWay(const plat::JsonValue& value) {
    (void)value.AsText();
    (void)value.AsInt64();
    (void)value.AsDouble();
    (void)value.AsBool();
    (void)value.GetText("Cmd");
    (void)value.GetInt64("Msg");
    for (size_t i = 0; i < value.Size(); ++i)
        ReadEveryWay(value.At(i));
}

std::string CompactOf(std::string_view text) {
    auto doc = plat::JsonDocument::Parse(text);
    if (!doc)
        std::abort();  // the writers wrote JSON the reader refuses
    return doc->ToCompactJson();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto doc = plat::JsonDocument::Parse({reinterpret_cast<const char*>(data), size});
    if (!doc)
        return 0;
    ReadEveryWay(doc->Root());
    const std::string compact = doc->ToCompactJson();
    // Both writers give the same values; a second pass changes nothing more ("-0" from a
    // negative zero reads back as the integer 0, so the first pass may).
    if (CompactOf(doc->ToEscapedJson()) != CompactOf(compact))
        std::abort();
    const std::string again = CompactOf(compact);
    if (CompactOf(again) != again)
        std::abort();
    return 0;
}
