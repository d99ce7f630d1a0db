#include "common/aes.h"

#include <algorithm>
#include <array>

#include "common/base64.h"
#include "platform/aes_block.h"

namespace common {
namespace {

using plat::AesBlockCipher;
constexpr size_t kBlock = AesBlockCipher::kBlockSize;
constexpr size_t kLengthField = 8;

size_t KeyLength(KeySize keySize) {
    switch (keySize) {
        case KeySize::ks128:
            return 16;
        case KeySize::ks192:
            return 24;
        case KeySize::ks256:
            return 32;
    }
    throw std::invalid_argument("unknown AES key size");
}

// The buffer is pre-filled, then overwritten from its start with as much of the key as fits.
std::vector<uint8_t> KeyBuffer(const plat::AnsiString& key, KeySize keySize, uint8_t preFill) {
    std::vector<uint8_t> buffer(KeyLength(keySize), preFill);
    std::copy_n(key.begin(), std::min(key.size(), buffer.size()), buffer.begin());
    return buffer;
}

// The text form fills a short ks128 key with copies of the number of missing bytes, as the
// billing server does; the other sizes fill with zeros.
std::vector<uint8_t> TextKey(const plat::AnsiString& key, KeySize keySize) {
    const auto preFill = static_cast<uint8_t>(keySize == KeySize::ks128 ? 16 - key.size() % 16 : 0);
    return KeyBuffer(key, keySize, preFill);
}

std::vector<uint8_t> StreamKey(const plat::AnsiString& key, KeySize keySize) {
    return KeyBuffer(key, keySize, 0);
}

size_t PaddedLength(size_t length) {
    return (length + kBlock - 1) / kBlock * kBlock;
}

void Encipher(std::span<uint8_t> blocks, std::span<const uint8_t> key) {
    AesBlockCipher(key, AesBlockCipher::Direction::Encrypt).Process(blocks);
}

void Decipher(std::span<uint8_t> blocks, std::span<const uint8_t> key) {
    AesBlockCipher(key, AesBlockCipher::Direction::Decrypt).Process(blocks);
}

constexpr int8_t kNotHex = -1;

constexpr std::array<int8_t, 256> MakeHexTable() {
    std::array<int8_t, 256> table{};
    table.fill(kNotHex);
    for (int i = 0; i < 10; ++i)
        table['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        table['A' + i] = static_cast<int8_t>(10 + i);
        table['a' + i] = static_cast<int8_t>(10 + i);
    }
    return table;
}
constexpr std::array<int8_t, 256> kHexValue = MakeHexTable();

}  // namespace

plat::AnsiString AesEncryptText(const plat::AnsiString& text, const plat::AnsiString& key,
                                KeySize keySize, bool base64) {
    std::vector<uint8_t> blocks(PaddedLength(text.size()), 0);
    std::copy(text.begin(), text.end(), blocks.begin());
    Encipher(blocks, TextKey(key, keySize));
    return base64 ? Base64Encode(blocks) : BytesToHexText(blocks);
}

plat::AnsiString AesDecryptText(const plat::AnsiString& text, const plat::AnsiString& key,
                                KeySize keySize, bool base64) {
    std::vector<uint8_t> blocks = base64 ? Base64Decode(text) : HexTextToBytes(text);
    if (blocks.size() % kBlock != 0)
        throw AesError("Invalid buffer size for decryption");
    Decipher(blocks, TextKey(key, keySize));
    // The padding's zero bytes stay. The bytes are code-page 936 text already, and the
    // round trip through UTF-16 gives valid text back unchanged, so they are returned as
    // they are.
    return plat::AnsiString(blocks.begin(), blocks.end());
}

bool AesEncryptStream(MemoryStream& source, const plat::AnsiString& key, MemoryStream* dest,
                      KeySize keySize) {
    if (dest == nullptr)
        throw AesError("Dest stream not created.");
    try {
        source.SetPosition(0);
        const size_t plainLength = source.Size();
        uint8_t lengthField[kLengthField];
        for (size_t i = 0; i < kLengthField; ++i)
            lengthField[i] = static_cast<uint8_t>(static_cast<uint64_t>(plainLength) >> (8 * i));
        dest->Write(lengthField, kLengthField);

        std::vector<uint8_t> blocks(PaddedLength(plainLength), 0);
        source.Read(blocks.data(), plainLength);
        Encipher(blocks, StreamKey(key, keySize));
        dest->Write(blocks.data(), blocks.size());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool AesDecryptStream(MemoryStream& source, const plat::AnsiString& key, MemoryStream* dest,
                      KeySize keySize) {
    if (dest == nullptr)
        return false;
    try {
        source.SetPosition(0);
        const size_t start = dest->Position();
        uint8_t lengthField[kLengthField];
        if (source.Read(lengthField, kLengthField) != kLengthField)
            return false;
        uint64_t stored = 0;
        for (size_t i = 0; i < kLengthField; ++i)
            stored |= static_cast<uint64_t>(lengthField[i]) << (8 * i);
        const auto plainLength = static_cast<int64_t>(stored);

        const size_t cipherLength = source.Size() - kLengthField;
        if (cipherLength == 0 || cipherLength % kBlock != 0)
            return false;
        // The length comes from the peer: one that the blocks cannot hold is refused before
        // anything is sized from it.
        if (plainLength < 0 || static_cast<uint64_t>(plainLength) > cipherLength)
            return false;

        std::vector<uint8_t> blocks(cipherLength);
        source.Read(blocks.data(), cipherLength);
        Decipher(blocks, StreamKey(key, keySize));
        dest->Write(blocks.data(), blocks.size());
        dest->SetSize(start + static_cast<size_t>(plainLength));
        dest->SetPosition(start);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

plat::AnsiString BytesToHexText(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    plat::AnsiString text(bytes.size() * 2, '\0');
    char* o = text.data();
    for (const uint8_t b : bytes) {
        *o++ = kDigits[b >> 4];
        *o++ = kDigits[b & 0x0F];
    }
    return text;
}

std::vector<uint8_t> HexTextToBytes(std::string_view text) {
    std::vector<uint8_t> bytes(text.size() / 2, 0);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = kHexValue[static_cast<uint8_t>(text[2 * i])];
        const int low = kHexValue[static_cast<uint8_t>(text[2 * i + 1])];
        if (high == kNotHex || low == kNotHex)
            break;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return bytes;
}

}  // namespace common
