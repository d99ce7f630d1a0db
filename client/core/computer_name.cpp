#include "client/core/computer_name.h"

#include <unistd.h>

#include <array>

#include "platform/ansi_codec.h"

namespace client {

std::u16string GetComputerNameStr() {
    std::array<char, 256> name{};
    // The last byte stays NUL: a name cut to the buffer is still terminated.
    if (gethostname(name.data(), name.size() - 1) != 0)
        return {};
    return plat::Utf8ToUtf16(name.data());
}

std::u16string JsGetComputerName() {
    return plat::AnsiToUtf16(plat::Utf16ToAnsi(GetComputerNameStr()));
}

}  // namespace client
