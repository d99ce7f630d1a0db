#pragma once
// A scripted message service for the link's tests: listens on 127.0.0.1 (port 0), accepts one
// connection at a time and reads and writes frames under the link key, all on the test's
// thread with real-time limits.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/core/top_comm.h"

namespace testing_support {

using namespace std::chrono_literals;

// The 16-character link key of the known-answer vectors.
inline const std::string kTestLinkKey = "L1nkKey-16chars!";

struct LinkMessage {
    console::HeadPackClient head;
    std::vector<uint8_t> plain;  // header and payload
    std::vector<uint8_t> payload() const { return {plain.begin() + 24, plain.end()}; }
};

// The frame of one message under the link key, as the service sends it.
std::vector<uint8_t> EncodeMessage(const console::HeadPackClient& head,
                                   const std::vector<uint8_t>& payload = {});

class LinkPeer {
  public:
    // Bound at once; without listening, every connection attempt is refused.
    explicit LinkPeer(bool listening = true);
    ~LinkPeer();
    LinkPeer(const LinkPeer&) = delete;
    LinkPeer& operator=(const LinkPeer&) = delete;

    int Port() const { return port_; }
    void Listen();

    // Accepts the next connection (closing the current one); false after the timeout.
    bool Accept(std::chrono::milliseconds timeout = 5s);
    // The next frame of the current connection, decoded; nothing on a time-out or a close.
    std::optional<LinkMessage> Read(std::chrono::milliseconds timeout = 5s);
    // Reads until a message of that number comes; the others are skipped.
    std::optional<LinkMessage> ReadUntil(uint32_t msgId, std::chrono::milliseconds timeout = 5s);
    // True when the link closes the connection within the timeout (frames still coming in
    // are skipped).
    bool WaitClosed(std::chrono::milliseconds timeout = 5s);

    void Send(const console::HeadPackClient& head, const std::vector<uint8_t>& payload = {});
    void SendRaw(const std::vector<uint8_t>& bytes);
    // Shuts the sending side, waits (at most 2 s) for the link to close its side, closes.
    void Close();

  private:
    bool ReadExact(uint8_t* at, size_t count, std::chrono::steady_clock::time_point deadline);

    int listener_ = -1;
    int connection_ = -1;
    int port_ = 0;
};

}  // namespace testing_support
