/*
 * Builds and parses the three messages of the script bridge (requests, binding lists, call
 * results) and moves them across a socket as frames prefixed by a 4-byte count. Encoders append
 * little-endian numbers and counted texts to a string. Decoders walk the bytes with a Cursor:
 * after a read runs past the end, it returns empty values and makes Done report false, so a
 * decoder mostly needs one check at the end. Frame and FrameReader add and strip the count for
 * non-blocking sockets, while WriteAll and ReadFrame send and receive whole frames on a
 * descriptor.
 */
#include "platform/wke/bridge_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace wke {
namespace {

// Writes the least significant byte first: 0x01020304 becomes the bytes 04 03 02 01.
void PutU32(std::string& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

void PutText(std::string& out, std::string_view text) {
    PutU32(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}

// Reverses PutU32 by folding from bytes[3] down, so bytes[0] ends up lowest. The caller must make
// sure four bytes can be read.
uint32_t GetU32(const char* bytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    return value;
}

// Reads a message front to back; any read past the end spoils it.
class Cursor {
  public:
    explicit Cursor(std::string_view bytes) : rest_(bytes) {}

    uint8_t Byte() {
        if (rest_.empty())
            return Fail<uint8_t>();
        uint8_t value = static_cast<uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }
    uint32_t U32() {
        if (rest_.size() < 4)
            return Fail<uint32_t>();
        uint32_t value = GetU32(rest_.data());
        rest_.remove_prefix(4);
        return value;
    }
    // If the count cannot be read, U32 has already emptied rest_ and returned 0, so the size check
    // passes and an empty text comes back while ok_ stays false.
    std::string Text() {
        uint32_t size = U32();
        if (size > rest_.size())
            return Fail<std::string>();
        std::string text(rest_.substr(0, size));
        rest_.remove_prefix(size);
        return text;
    }
    // Whole and nothing left over.
    bool Done() const { return ok_ && rest_.empty(); }
    // A count of items that each take at least minBytes cannot exceed what is left.
    bool Plausible(uint32_t count, size_t minBytes) const {
        // Rejects a count before any vector is resized to it. With 20 bytes left and minBytes 8,
        // at most 2 items pass. minBytes must not be zero.
        return ok_ && count <= rest_.size() / minBytes;
    }

  private:
    template <typename T>
    T Fail() {
        ok_ = false;
        // Emptying rest_ makes every later read fail as well, and keeps Done false.
        rest_ = {};
        return T{};
    }

    std::string_view rest_;
    bool ok_ = true;
};

}  // namespace

std::string EncodeRequest(const Request& request) {
    std::string out(1, static_cast<char>(request.kind));
    if (request.kind == RequestKind::kCall) {
        PutText(out, request.name);
        PutU32(out, static_cast<uint32_t>(request.args.size()));
        for (const CallArgument& arg : request.args) {
            PutText(out, arg.text);
            // A negative number goes out as its two's-complement bits: -1 is written as
            // 0xFFFFFFFF, and the decoder's cast turns it back into -1.
            PutU32(out, static_cast<uint32_t>(arg.number));
        }
    } else if (request.kind == RequestKind::kRefusedFrame) {
        PutText(out, request.frameOrigin);
        PutText(out, request.pageOrigin);
    }
    return out;
}

std::string EncodeBindingList(const std::vector<BoundName>& names) {
    std::string out;
    PutU32(out, static_cast<uint32_t>(names.size()));
    for (const BoundName& bound : names) {
        PutText(out, bound.name);
        PutU32(out, bound.argCount);
    }
    return out;
}

std::string EncodeCallResult(const CallResult& result) {
    std::string out(1, static_cast<char>(result.kind));
    if (result.kind == ResultKind::kText)
        PutText(out, result.text);
    return out;
}

std::optional<Request> DecodeRequest(std::string_view payload) {
    Cursor in(payload);
    Request request;
    uint8_t kind = in.Byte();
    if (kind == static_cast<uint8_t>(RequestKind::kListBindings)) {
        request.kind = RequestKind::kListBindings;
    } else if (kind == static_cast<uint8_t>(RequestKind::kCall)) {
        request.kind = RequestKind::kCall;
        request.name = in.Text();
        uint32_t count = in.U32();
        // Callers pass 8 for a text's count plus a number. A failed name read has already cleared
        // ok_, so Plausible refuses here too.
        if (!in.Plausible(count, 8))
            return std::nullopt;
        request.args.resize(count);
        for (CallArgument& arg : request.args) {
            arg.text = in.Text();
            arg.number = static_cast<int32_t>(in.U32());
        }
    } else if (kind == static_cast<uint8_t>(RequestKind::kRefusedFrame)) {
        request.kind = RequestKind::kRefusedFrame;
        request.frameOrigin = in.Text();
        request.pageOrigin = in.Text();
    } else {
        return std::nullopt;
    }
    // Also refuses trailing bytes, even when everything before them decoded.
    if (!in.Done())
        return std::nullopt;
    return request;
}

std::optional<std::vector<BoundName>> DecodeBindingList(std::string_view payload) {
    Cursor in(payload);
    uint32_t count = in.U32();
    if (!in.Plausible(count, 8))
        return std::nullopt;
    std::vector<BoundName> names(count);
    for (BoundName& bound : names) {
        bound.name = in.Text();
        bound.argCount = in.U32();
    }
    if (!in.Done())
        return std::nullopt;
    return names;
}

std::optional<CallResult> DecodeCallResult(std::string_view payload) {
    Cursor in(payload);
    CallResult result;
    uint8_t kind = in.Byte();
    switch (kind) {
        case static_cast<uint8_t>(ResultKind::kUndefined):
        case static_cast<uint8_t>(ResultKind::kTrue):
            // Only the kUndefined and kTrue values reach this cast.
            result.kind = static_cast<ResultKind>(kind);
            break;
        case static_cast<uint8_t>(ResultKind::kText):
            result.kind = ResultKind::kText;
            result.text = in.Text();
            break;
        default:
            return std::nullopt;
    }
    if (!in.Done())
        return std::nullopt;
    return result;
}

std::string Frame(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    PutU32(out, static_cast<uint32_t>(payload.size()));
    out.append(payload);
    return out;
}

void FrameReader::Append(const char* bytes, size_t size) {
    buffer_.append(bytes, size);
}

std::optional<std::string> FrameReader::Next() {
    if (broken_ || buffer_.size() < 4)
        return std::nullopt;
    uint32_t size = GetU32(buffer_.data());
    // broken_ is permanent. Later calls return nothing and the buffer is no longer drained, so the
    // caller must check Broken.
    if (size > kMaxFrameBytes) {
        broken_ = true;
        return std::nullopt;
    }
    // Cannot overflow: buffer_ holds at least 4 bytes here, and size is at most kMaxFrameBytes.
    if (buffer_.size() - 4 < size)
        return std::nullopt;
    std::string payload = buffer_.substr(4, size);
    buffer_.erase(0, 4 + size);
    return payload;
}

bool WriteAll(int fd, std::string_view bytes, int timeoutMs) {
    while (!bytes.empty()) {
        // With MSG_NOSIGNAL, a closed peer gives an EPIPE error instead of a SIGPIPE signal.
        ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<size_t>(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd wait{fd, POLLOUT, 0};
            // A timeout makes poll return 0, which falls through to failure. Each wait restarts
            // the timeout, so the whole write can take longer than timeoutMs.
            int ready = poll(&wait, 1, timeoutMs);
            if (ready > 0 || (ready < 0 && errno == EINTR))
                continue;
        }
        return false;
    }
    return true;
}

namespace {

bool ReadExactly(int fd, char* into, size_t size) {
    while (size > 0) {
        ssize_t got = recv(fd, into, size, 0);
        if (got > 0) {
            into += got;
            size -= static_cast<size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ReadFrame(int fd, std::string& payload) {
    char count[4];
    if (!ReadExactly(fd, count, sizeof count))
        return false;
    uint32_t size = GetU32(count);
    // Refusing the count before resize means a garbled count never causes an allocation. If the
    // read that follows fails, payload keeps its new size with only part of its bytes filled in.
    if (size > kMaxFrameBytes)
        return false;
    payload.resize(size);
    return ReadExactly(fd, payload.data(), size);
}

}  // namespace wke
