// The HTTP call's reply, as a billing server (or anything answering in its place) sends it:
// read in pieces of a size the input chooses, then the end of the stream. Any reply ends in a
// status or a failure, never in a hang or a body beyond the cap.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/http_client_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0] % 64u;
    size_t at = 1;
    auto receive = [&](char* buffer, size_t room) -> std::ptrdiff_t {
        const size_t count = std::min({room, piece, size - at});
        std::memcpy(buffer, data + at, count);
        at += count;
        return static_cast<std::ptrdiff_t>(count);
    };
    int status = 0;
    std::string body;
    const plat::HttpReplyOutcome outcome = plat::ReadHttpReply(receive, status, body);
    if (outcome == plat::HttpReplyOutcome::Replied &&
        (status < 100 || status > 999 || body.size() > plat::kHttpMaxReplyBody))
        std::abort();
    return 0;
}
