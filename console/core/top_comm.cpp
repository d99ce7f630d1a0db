/*
 * Writes and reads the link's 24-byte header and its length-prefixed texts in little-endian order,
 * whatever the host's byte order. Byte packing is done by two local helpers. Each reader checks
 * the bytes left before it consumes any, so a short or malformed stream returns false and keeps
 * its position.
 */
#include "console/core/top_comm.h"

#include <limits>

namespace console {
namespace {

// Example: 6031 (0x178F) is written as 8F 17 00 00.
void PutUint32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetUint32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// A position at or past the end gives 0, so the subtractions in the readers cannot wrap.
size_t Remaining(const common::MemoryStream& stream) {
    return stream.Position() < stream.Size() ? stream.Size() - stream.Position() : 0;
}

}  // namespace

void WriteHead(common::MemoryStream& aStream, const HeadPackClient& aPack) {
    // The order of the fields here fixes their wire order: Msg_Id first, FResult2 last. The signed
    // fields go out as their two's-complement bits.
    const uint32_t fields[] = {aPack.Msg_Id,
                               static_cast<uint32_t>(aPack.MsgSize),
                               static_cast<uint32_t>(aPack.MsgBype),
                               static_cast<uint32_t>(aPack.FResult),
                               static_cast<uint32_t>(aPack.FResult1),
                               static_cast<uint32_t>(aPack.FResult2)};
    uint8_t bytes[HeadPackClient::kSize];
    for (size_t i = 0; i < 6; ++i)
        PutUint32(bytes + 4 * i, fields[i]);
    aStream.Write(bytes, sizeof bytes);
}

bool ReadHead(common::MemoryStream& aStream, HeadPackClient& aPack) {
    if (Remaining(aStream) < HeadPackClient::kSize)
        return false;
    uint8_t bytes[HeadPackClient::kSize];
    aStream.Read(bytes, sizeof bytes);
    aPack.Msg_Id = GetUint32(bytes);
    aPack.MsgSize = static_cast<int32_t>(GetUint32(bytes + 4));
    aPack.MsgBype = static_cast<int32_t>(GetUint32(bytes + 8));
    aPack.FResult = static_cast<int32_t>(GetUint32(bytes + 12));
    aPack.FResult1 = static_cast<int32_t>(GetUint32(bytes + 16));
    aPack.FResult2 = static_cast<int32_t>(GetUint32(bytes + 20));
    return true;
}

void WriteInt32(common::MemoryStream& aStream, int32_t value) {
    uint8_t bytes[4];
    PutUint32(bytes, static_cast<uint32_t>(value));
    aStream.Write(bytes, sizeof bytes);
}

bool WriteStreamStr(common::MemoryStream& aStream, const plat::AnsiString& aStr) {
    // The count is read back as signed, so a longer text could not be read back and is refused.
    if (aStr.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return false;
    uint8_t count[4];
    PutUint32(count, static_cast<uint32_t>(aStr.size()));
    if (aStream.Write(count, sizeof count) != sizeof count)
        return false;
    return aStream.Write(aStr.data(), aStr.size()) == aStr.size();
}

bool ReadStreamStr(common::MemoryStream& aStream, plat::AnsiString& aStr) {
    aStr.clear();
    const size_t remaining = Remaining(aStream);
    if (remaining < 4)
        return false;
    const uint8_t* at = aStream.Data() + aStream.Position();
    // The count is peeked without moving the position. Bytes FF FF FF FF give -1, which is
    // rejected. remaining - 4 cannot wrap because at least 4 bytes are known to remain.
    const auto count = static_cast<int32_t>(GetUint32(at));
    if (count < 0 || static_cast<size_t>(count) > remaining - 4)
        return false;
    aStr.assign(reinterpret_cast<const char*>(at + 4), static_cast<size_t>(count));
    // The position moves past the count and the text together, and only on success.
    aStream.SetPosition(aStream.Position() + 4 + static_cast<size_t>(count));
    return true;
}

}  // namespace console
