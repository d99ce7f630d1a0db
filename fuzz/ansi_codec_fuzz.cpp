// Texts in the code page, UTF-8 and UTF-16 from anywhere: every conversion takes any bytes,
// and what it gives is valid in its target (UTF-8 that converts to UTF-16 and back unchanged).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ansi_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string fromAnsi = plat::AnsiToUtf8(bytes);
    if (plat::Utf16ToUtf8(plat::Utf8ToUtf16(fromAnsi)) != fromAnsi)
        std::abort();
    (void)plat::Utf8ToAnsi(bytes);
    (void)plat::AnsiToUtf16(bytes);
    const std::u16string units(reinterpret_cast<const char16_t*>(data), size / 2);
    const std::string fromUtf16 = plat::Utf16ToUtf8(units);
    if (plat::Utf16ToUtf8(plat::Utf8ToUtf16(fromUtf16)) != fromUtf16)
        std::abort();
    (void)plat::Utf16ToAnsi(units);
    return 0;
}
