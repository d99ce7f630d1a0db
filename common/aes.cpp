#include "common/aes.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// The key buffer: pre-filled, then overwritten from its start with as much of the key as fits.
class KeyBuffer {
  public:
    KeyBuffer(const plat::AnsiString& key, KeySize keySize, uint8_t preFill)
        : size_(KeyLength(keySize)) {
        bytes_.fill(preFill);
        std::copy_n(key.begin(), std::min(key.size(), size_), bytes_.begin());
    }

    AesBlockCipher& Cipher(AesBlockCipher::Direction direction) const {
        return AesBlockCipher::ForThisThread({bytes_.data(), size_}, direction);
    }

  private:
    std::array<uint8_t, 32> bytes_;
    size_t size_;
};

// The text form fills a short ks128 key with copies of the number of missing bytes, as the
// billing server does; the other sizes fill with zeros.
KeyBuffer TextKey(const plat::AnsiString& key, KeySize keySize) {
    return {key, keySize,
            static_cast<uint8_t>(keySize == KeySize::ks128 ? 16 - key.size() % 16 : 0)};
}

KeyBuffer StreamKey(const plat::AnsiString& key, KeySize keySize) {
    return {key, keySize, 0};
}

size_t PaddedLength(size_t length) {
    return (length + kBlock - 1) / kBlock * kBlock;
}

// Enciphers plain into PaddedLength(plain.size()) bytes at out: the whole blocks straight from
// the input, a short last block zero-padded.
void EncipherPadded(std::span<const uint8_t> plain, uint8_t* out, AesBlockCipher& cipher) {
    const size_t whole = plain.size() / kBlock * kBlock;
    cipher.Process(plain.first(whole), out);
    if (whole == plain.size())
        return;
    std::array<uint8_t, kBlock> last{};
    std::copy(plain.begin() + static_cast<ptrdiff_t>(whole), plain.end(), last.begin());
    cipher.Process(last, out + whole);
}

std::span<const uint8_t> BytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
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

// The upper-case digit of a nibble, without a branch or a table, so the loop below vectorises:
// for 10 to 15, 9 - n wraps around and adds the 7 characters between "9" and "A".
constexpr char HexDigit(unsigned n) {
    return static_cast<char>(n + '0' + (((9 - n) >> 8) & 7));
}

char* HexEncodeTo(std::span<const uint8_t> bytes, char* out) {
    const size_t count = bytes.size();
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = HexDigit(bytes[i] >> 4);
        out[2 * i + 1] = HexDigit(bytes[i] & 0x0Fu);
    }
    return out + 2 * count;
}

// HexTextToBytes into count = text.size() / 2 bytes at out.
void HexDecodeTo(std::string_view text, uint8_t* out, size_t count) {
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    size_t i = 0;
    for (; i < count; ++i) {
        const int high = kHexValue[in[2 * i]];
        const int low = kHexValue[in[2 * i + 1]];
        if ((high | low) < 0)
            break;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    std::fill(out + i, out + count, uint8_t{0});
}

// Fills count bytes of new room at the stream's position. When that fails the room is
// cleared, so that no uncleared memory stays in the caller's stream.
template <typename Fill>
void FillSpace(MemoryStream& stream, size_t count, const Fill& fill) {
    uint8_t* at = stream.WriteSpace(count);
    try {
        fill(at);
    } catch (...) {
        std::fill_n(at, count, uint8_t{0});
        throw;
    }
}

// How much plain text is enciphered and encoded at a time: whole blocks and whole Base64
// lines, small enough that the cipher bytes are still in the cache when they are encoded.
constexpr size_t kPiece = 16 * kBase64LineBytes * 4;
static_assert(kPiece % kBlock == 0 && kPiece % kBase64LineBytes == 0);

}  // namespace

plat::AnsiString AesEncryptText(const plat::AnsiString& text, const plat::AnsiString& key,
                                KeySize keySize, bool base64) {
    AesBlockCipher& cipher = TextKey(key, keySize).Cipher(AesBlockCipher::Direction::Encrypt);
    const size_t cipherLength = PaddedLength(text.size());
    plat::AnsiString out(base64 ? Base64EncodedLength(cipherLength) : cipherLength * 2, '\0');
    const std::span<const uint8_t> plain = BytesOf(text);
    std::array<uint8_t, kPiece> piece;
    char* o = out.data();
    for (size_t done = 0; done < plain.size(); done += kPiece) {
        const auto part = plain.subspan(done, std::min(kPiece, plain.size() - done));
        const std::span<const uint8_t> sealed(piece.data(), PaddedLength(part.size()));
        EncipherPadded(part, piece.data(), cipher);
        o = base64 ? Base64EncodeTo(sealed, o) : HexEncodeTo(sealed, o);
    }
    return out;
}

plat::AnsiString AesDecryptText(const plat::AnsiString& text, const plat::AnsiString& key,
                                KeySize keySize, bool base64) {
    // The cipher bytes are decoded into the result and deciphered there. The padding's zero
    // bytes stay. The bytes are code-page 936 text already, and the round trip through UTF-16
    // gives valid text back unchanged, so they are returned as they are.
    plat::AnsiString out(base64 ? Base64DecodedMaxLength(text.size()) : text.size() / 2, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(out.data());
    if (base64)
        out.resize(Base64DecodeTo(text, bytes));
    else
        HexDecodeTo(text, bytes, out.size());
    if (out.size() % kBlock != 0)
        throw AesError("Invalid buffer size for decryption");
    TextKey(key, keySize).Cipher(AesBlockCipher::Direction::Decrypt).Process({bytes, out.size()});
    return out;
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

        AesBlockCipher& cipher = StreamKey(key, keySize).Cipher(AesBlockCipher::Direction::Encrypt);
        FillSpace(*dest, PaddedLength(plainLength),
                  [&](uint8_t* at) { EncipherPadded(source.Bytes(), at, cipher); });
        source.SetPosition(plainLength);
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

        const auto cipherPart = source.Bytes().subspan(kLengthField);
        if (cipherPart.empty() || cipherPart.size() % kBlock != 0)
            return false;
        // The length comes from the peer: one that the blocks cannot hold is refused before
        // anything is sized from it.
        if (plainLength < 0 || static_cast<uint64_t>(plainLength) > cipherPart.size())
            return false;

        AesBlockCipher& cipher = StreamKey(key, keySize).Cipher(AesBlockCipher::Direction::Decrypt);
        FillSpace(*dest, cipherPart.size(), [&](uint8_t* at) { cipher.Process(cipherPart, at); });
        source.SetPosition(source.Size());
        dest->SetSize(start + static_cast<size_t>(plainLength));
        dest->SetPosition(start);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

plat::AnsiString BytesToHexText(std::span<const uint8_t> bytes) {
    plat::AnsiString text(bytes.size() * 2, '\0');
    HexEncodeTo(bytes, text.data());
    return text;
}

std::vector<uint8_t> HexTextToBytes(std::string_view text) {
    std::vector<uint8_t> bytes(text.size() / 2);
    HexDecodeTo(text, bytes.data(), bytes.size());
    return bytes;
}

}  // namespace common
