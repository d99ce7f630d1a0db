/*
 * Builds and checks link frames. EncodeFrame reserves the length field, appends the AES stream
 * envelope and then writes the total length in. DecodeFrameBody checks the envelope's sizes before
 * decrypting, and requires the plain text to have the announced length.
 */
#include "console/core/link_frame.h"

#include "common/aes.h"
#include "console/core/top_comm.h"

namespace console {
namespace {

constexpr size_t kPlainLengthField = 8;
constexpr size_t kCipherBlock = 16;

}  // namespace

bool EncodeFrame(common::MemoryStream& aPlain, const plat::AnsiString& aKey,
                 common::MemoryStream& aFrame) {
    aFrame.Clear();
    // Zero bytes hold the place of the length, which is known only after encryption.
    const uint8_t room[kFrameLengthField] = {};
    aFrame.Write(room, sizeof room);
    aPlain.SetPosition(0);
    if (!common::AesEncryptStream(aPlain, aKey, &aFrame, common::KeySize::ks128))
        return false;
    const auto length = static_cast<uint32_t>(aFrame.Size());
    // The length is little-endian and counts the four length bytes themselves. For example, a
    // 24-byte header gives 4 + 8 + 32 = 44.
    for (size_t i = 0; i < kFrameLengthField; ++i)
        aFrame.Data()[i] = static_cast<uint8_t>(length >> (8 * i));
    return true;
}

bool FrameLengthAcceptable(uint32_t aLength) {
    return aLength >= kMinFrameLength && aLength <= kMaxFrameLength;
}

bool DecodeFrameBody(common::MemoryStream& aBody, const plat::AnsiString& aKey,
                     common::MemoryStream& aPlain) {
    aPlain.Clear();
    if (aBody.Size() < kPlainLengthField)
        return false;
    const size_t cipherLength = aBody.Size() - kPlainLengthField;
    // For example, a 44-byte frame leaves a 40-byte body, which is 32 cipher bytes, or two blocks.
    if (cipherLength == 0 || cipherLength % kCipherBlock != 0)
        return false;
    uint64_t plainLength = 0;
    for (size_t i = 0; i < kPlainLengthField; ++i)
        plainLength |= static_cast<uint64_t>(aBody.Data()[i]) << (8 * i);
    // Signed on the wire: a negative length reads as a huge one here and is refused too.
    if (plainLength < HeadPackClient::kSize || plainLength > cipherLength)
        return false;
    if (!common::AesDecryptStream(aBody, aKey, &aPlain, common::KeySize::ks128))
        return false;
    // A decryption whose size differs from the declared plain length is refused.
    if (aPlain.Size() != plainLength)
        return false;
    aPlain.SetPosition(0);
    return true;
}

}  // namespace console
