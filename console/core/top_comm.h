#pragma once
// The message header of the TCP link and the text form inside a message's payload.
#include <cstdint>

#include "common/memory_stream.h"
#include "platform/ansi_codec.h"

namespace console {

// Message numbers of the link (both directions).
constexpr uint32_t kMsgKeepAlive = 6024;  // keep-alive, and the service's echo of it
constexpr uint32_t kMsgHello = 6025;
constexpr uint32_t kMsgBinding = 6026;  // account binding, and the service's acceptance
constexpr uint32_t kMsgTestFile = 6029;
constexpr uint32_t kMsgPush = 6031;  // a push to the console, an acknowledgement from it

// The 24-byte header in front of every plain message: six little-endian 32-bit fields.
struct HeadPackClient {
    uint32_t Msg_Id = 0;
    int32_t MsgSize = 0;  // the sender's tick count; the keep-alive echo carries ours back
    int32_t MsgBype = 0;
    int32_t FResult = 0;  // the keep-alive's sequence number
    int32_t FResult1 = 0;
    int32_t FResult2 = 0;

    static constexpr size_t kSize = 24;
};

void WriteHead(common::MemoryStream& aStream, const HeadPackClient& aPack);
// Reads the header at the stream's position; false (position unchanged) when 24 bytes are
// not there.
bool ReadHead(common::MemoryStream& aStream, HeadPackClient& aPack);

void WriteInt32(common::MemoryStream& aStream, int32_t value);

// A payload text: signed 32-bit byte count, then the ANSI bytes, no terminator.
// True when the count and the bytes are written.
bool WriteStreamStr(common::MemoryStream& aStream, const plat::AnsiString& aStr);
// False, with aStr empty and the position unchanged, when fewer than 4 bytes remain, the
// count is negative, or the count exceeds the bytes after it.
bool ReadStreamStr(common::MemoryStream& aStream, plat::AnsiString& aStr);

}  // namespace console
