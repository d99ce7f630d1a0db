#pragma once
// What crosses the script bridge's socket between a web process and the UI process.
//
// Every message is a frame: a 32-bit little-endian byte count, then that many bytes. A web process
// sends one request and waits for its answer before it sends the next, so frames never interleave
// on one connection. Numbers inside a message are 32-bit little-endian; a text is a byte count
// followed by its UTF-8 bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wke {

// Large enough for a file handed to a page as Base64, small enough to refuse a garbled count.
constexpr uint32_t kMaxFrameBytes = 1u << 30;

// kRefusedFrame tells the UI process of a frame that was given no function, for its log.
enum class RequestKind : uint8_t { kListBindings = 1, kCall = 2, kRefusedFrame = 3 };
enum class ResultKind : uint8_t { kUndefined = 0, kTrue = 1, kText = 2 };

struct BoundName {
    std::string name;
    uint32_t argCount = 0;
};

// One argument as the page's engine converts it: ToString (up to its first NUL) and ToInt32.
struct CallArgument {
    std::string text;
    int32_t number = 0;
};

struct Request {
    RequestKind kind = RequestKind::kListBindings;
    std::string name;  // kCall only
    std::vector<CallArgument> args;
    std::string frameOrigin;  // kRefusedFrame only, as is pageOrigin (the main frame's)
    std::string pageOrigin;
};

struct CallResult {
    ResultKind kind = ResultKind::kUndefined;
    std::string text;
};

std::string EncodeRequest(const Request& request);
std::string EncodeBindingList(const std::vector<BoundName>& names);
std::string EncodeCallResult(const CallResult& result);

// Each gives nothing when the bytes are not a whole, well-formed message of its kind.
std::optional<Request> DecodeRequest(std::string_view payload);
std::optional<std::vector<BoundName>> DecodeBindingList(std::string_view payload);
std::optional<CallResult> DecodeCallResult(std::string_view payload);

// The payload with its byte count in front.
std::string Frame(std::string_view payload);

// Collects the bytes of a non-blocking socket and hands out the complete frames.
class FrameReader {
  public:
    void Append(const char* bytes, size_t size);
    // The next complete payload, if one has arrived.
    std::optional<std::string> Next();
    // A byte count above kMaxFrameBytes arrived: the peer does not speak this protocol.
    bool Broken() const { return broken_; }

  private:
    std::string buffer_;
    bool broken_ = false;
};

// Writes all bytes; waits up to timeoutMs whenever a non-blocking socket is full. False on error.
bool WriteAll(int fd, std::string_view bytes, int timeoutMs);
// Blocking read of one whole frame. False when the peer closed or the frame is not valid.
bool ReadFrame(int fd, std::string& payload);

}  // namespace wke
