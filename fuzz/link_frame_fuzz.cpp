// Frames of the TCP link as the message service (or anything in its place) sends them: the
// bytes after the frame length open or are refused, and the message reader takes what opened,
// and also bytes that never passed the decoder.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/memory_stream.h"
#include "console/core/link_frame.h"
#include "console/core/top_comm.h"

namespace {

// The key of the link's known-answer frames, so that the seeds open.
const plat::AnsiString kKey = "L1nkKey-16chars!";

void ReadMessage(common::MemoryStream& message) {
    console::HeadPackClient head;
    if (!console::ReadHead(message, head))
        return;
    plat::AnsiString text;
    while (console::ReadStreamStr(message, text)) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    common::MemoryStream body(bytes);
    common::MemoryStream plain;
    if (console::DecodeFrameBody(body, kKey, plain)) {
        if (plain.Size() < console::HeadPackClient::kSize || plain.Size() + 8 > size)
            std::abort();
        ReadMessage(plain);
    }
    common::MemoryStream raw(bytes);
    ReadMessage(raw);
    return 0;
}
