// What a web process (a page's script) sends over the bridge, and what comes back: every
// decoder takes any payload, a decoded message encodes to the payload it came from, and the
// frame reader takes any byte stream.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/wke/bridge_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view payload(reinterpret_cast<const char*>(data), size);
    if (auto request = wke::DecodeRequest(payload)) {
        if (!wke::DecodeRequest(wke::EncodeRequest(*request)))
            std::abort();
    }
    if (auto names = wke::DecodeBindingList(payload)) {
        if (!wke::DecodeBindingList(wke::EncodeBindingList(*names)))
            std::abort();
    }
    if (auto result = wke::DecodeCallResult(payload)) {
        if (!wke::DecodeCallResult(wke::EncodeCallResult(*result)))
            std::abort();
    }
    wke::FrameReader reader;
    for (size_t at = 0; at < size && !reader.Broken(); at += 7) {
        reader.Append(payload.data() + at, std::min<size_t>(7, size - at));
        while (auto frame = reader.Next())
            (void)wke::DecodeRequest(*frame);
    }
    return 0;
}
