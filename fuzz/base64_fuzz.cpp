// Base64 and hexadecimal texts from pages and the billing server: any text decodes without
// harm, and encoding what it gave and decoding that again gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "common/aes.h"
#include "common/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<uint8_t> fromBase64 = common::Base64Decode(text);
    if (common::Base64Decode(common::Base64Encode(fromBase64)) != fromBase64)
        std::abort();
    const std::vector<uint8_t> fromHex = common::HexTextToBytes(text);
    if (fromHex.size() != size / 2 ||
        common::HexTextToBytes(common::BytesToHexText(fromHex)) != fromHex)
        std::abort();
    return 0;
}
