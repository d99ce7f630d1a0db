// Both AES envelopes as they arrive from outside: the text form (Base64 from the billing
// server, hexadecimal from pages) and the stream form (the link's frames). Any bytes open or
// fail in the documented way; what was sealed opens to the same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "common/aes.h"
#include "common/memory_stream.h"

namespace {

const plat::AnsiString kKey = "Fuzz-Key-15char";

void OpenText(const plat::AnsiString& text, bool base64) {
    try {
        (void)common::AesDecryptText(text, kKey, common::KeySize::ks128, base64);
    } catch (const common::AesError&) {
        // a cipher length that is not whole blocks: refused as documented
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const plat::AnsiString text(reinterpret_cast<const char*>(data), size);
    OpenText(text, true);
    OpenText(text, false);

    common::MemoryStream source{std::span<const uint8_t>(data, size)};
    common::MemoryStream plain;
    (void)common::AesDecryptStream(source, kKey, &plain, common::KeySize::ks128);

    if (size == 0)
        return 0;  // an empty message has an envelope without blocks, which does not open
    common::MemoryStream original{std::span<const uint8_t>(data, size)};
    common::MemoryStream sealed;
    if (!common::AesEncryptStream(original, kKey, &sealed, common::KeySize::ks128))
        std::abort();
    sealed.SetPosition(0);
    common::MemoryStream opened;
    if (!common::AesDecryptStream(sealed, kKey, &opened, common::KeySize::ks128) ||
        opened.Size() != size || !std::equal(data, data + size, opened.Bytes().begin()))
        std::abort();
    return 0;
}
