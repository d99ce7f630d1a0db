#pragma once
// The frame of the TCP link: a 4-byte little-endian frame length (itself included), then the
// AES stream envelope (8-byte plain length + AES-128-ECB blocks) of one plain message.
#include <cstdint>

#include "common/memory_stream.h"
#include "platform/ansi_codec.h"

namespace console {

constexpr size_t kFrameLengthField = 4;
// A header alone: plain length 24 in two cipher blocks.
constexpr uint32_t kMinFrameLength = 44;
// Far above any push the message service sends (one JSON text of a few hundred bytes), and
// small enough that a corrupt length cannot make the link allocate without bound.
constexpr uint32_t kMaxFrameLength = 16 * 1024 * 1024;

// Encrypts the whole plain message in aPlain into aFrame (emptied first) and writes the frame
// length in front. False when the encryption reports failure.
bool EncodeFrame(common::MemoryStream& aPlain, const plat::AnsiString& aKey,
                 common::MemoryStream& aFrame);

bool FrameLengthAcceptable(uint32_t aLength);

// Opens the bytes after the frame length into aPlain (emptied first), positioned at its
// start. False for a bad frame: cipher text not a whole number of blocks, a plain length
// below the header or above the cipher text (checked before anything is sized from it), or
// a failed decryption.
bool DecodeFrameBody(common::MemoryStream& aBody, const plat::AnsiString& aKey,
                     common::MemoryStream& aPlain);

}  // namespace console
