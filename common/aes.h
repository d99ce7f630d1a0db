#pragma once
// The two AES-ECB envelopes every encrypted exchange uses: the text form (Base64 or hex)
// and the stream form (8-byte plain length + cipher blocks).
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "common/memory_stream.h"
#include "platform/ansi_codec.h"

namespace common {

enum class KeySize { ks128, ks192, ks256 };

// Raised by AesDecryptText ("Invalid buffer size for decryption") and by AesEncryptStream
// without a destination ("Dest stream not created.").
class AesError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

plat::AnsiString AesEncryptText(const plat::AnsiString& text, const plat::AnsiString& key,
                                KeySize keySize, bool base64);
plat::AnsiString AesDecryptText(const plat::AnsiString& text, const plat::AnsiString& key,
                                KeySize keySize, bool base64);
// Appends the envelope of the whole source at the destination's position.
bool AesEncryptStream(MemoryStream& source, const plat::AnsiString& key, MemoryStream* dest,
                      KeySize keySize);
// Leaves the plain bytes in the destination from its position on; the position stays there.
bool AesDecryptStream(MemoryStream& source, const plat::AnsiString& key, MemoryStream* dest,
                      KeySize keySize);

// The text form's hexadecimal helpers. BytesToHexText writes upper-case digits, high nibble
// first. HexTextToBytes gives length/2 bytes, reads digits of either case and stops at the
// first other character; the bytes from there on are zero.
plat::AnsiString BytesToHexText(std::span<const uint8_t> bytes);
std::vector<uint8_t> HexTextToBytes(std::string_view text);

}  // namespace common
