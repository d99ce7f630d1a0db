/*
 * Plays the message service's side of the link on the test's thread. The constructor binds a
 * loopback socket on a port the kernel picks, Accept takes one connection at a time, and Read and
 * SendRaw move whole frames over it, with EncodeFrame and DecodeFrameBody under the test key. All
 * waits share one poll-based helper, so every call stops at its own deadline instead of blocking.
 */
#include "tests/console/link_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "common/memory_stream.h"
#include "console/core/link_frame.h"

namespace testing_support {
namespace {

int MsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // A deadline already past gives 0, never a negative value, which poll would take as a wait
    // without end.
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

bool WaitReadable(int fd, std::chrono::steady_clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    // False on a time-out or a poll error; readiness also covers a closed or failed socket, which
    // the following recv then reports.
    return poll(&p, 1, MsLeft(deadline)) > 0;
}

}  // namespace

std::vector<uint8_t> EncodeMessage(const console::HeadPackClient& head,
                                   const std::vector<uint8_t>& payload) {
    common::MemoryStream plain;
    // Header first, then payload, as a plain message is laid out before encryption.
    console::WriteHead(plain, head);
    plain.Write(payload.data(), payload.size());
    common::MemoryStream frame;
    if (!console::EncodeFrame(plain, kTestLinkKey, frame))
        throw std::runtime_error("peer cannot encrypt");
    return {frame.Bytes().begin(), frame.Bytes().end()};
}

LinkPeer::LinkPeer(bool listening) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address))
        throw std::runtime_error("peer cannot bind");
    socklen_t length = sizeof address;
    // With port 0 the chosen port is only known after bind, so it is read back here.
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (listening)
        Listen();
}

LinkPeer::~LinkPeer() {
    // The connection goes first, with its orderly close, then the listener.
    Close();
    close(listener_);
}

void LinkPeer::Listen() {
    // A backlog of 8 lets several connection attempts of the link queue while the test is not yet
    // in Accept.
    listen(listener_, 8);
}

bool LinkPeer::Accept(std::chrono::milliseconds timeout) {
    // A new connection replaces the current one, which gets the orderly close first.
    Close();
    if (!WaitReadable(listener_, std::chrono::steady_clock::now() + timeout))
        return false;
    connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return connection_ >= 0;
}

bool LinkPeer::ReadExact(uint8_t* at, size_t count,
                         std::chrono::steady_clock::time_point deadline) {
    // recv may return fewer bytes than asked, so it loops; all calls share the caller's deadline,
    // not a fresh timeout each.
    while (count > 0) {
        if (connection_ < 0 || !WaitReadable(connection_, deadline))
            return false;
        const ssize_t got = recv(connection_, at, count, 0);
        // 0 is the link closing the stream and a negative value an error; both end the read as
        // failed.
        if (got <= 0)
            return false;
        at += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

std::optional<LinkMessage> LinkPeer::Read(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t lengthField[4];
    if (!ReadExact(lengthField, 4, deadline))
        return std::nullopt;
    const uint32_t length = lengthField[0] | lengthField[1] << 8 | lengthField[2] << 16 |
                            static_cast<uint32_t>(lengthField[3]) << 24;
    // The length is checked before the body is allocated, so a bad field cannot ask for a huge
    // buffer; it throws, unlike a time-out, which gives nothing.
    if (!console::FrameLengthAcceptable(length))
        throw std::runtime_error("the link sent a bad frame length");
    // The length counts its own 4 bytes, so the body is 4 shorter.
    std::vector<uint8_t> body(length - 4);
    if (!ReadExact(body.data(), body.size(), deadline))
        return std::nullopt;
    common::MemoryStream bodyStream(body);
    common::MemoryStream plain;
    if (!console::DecodeFrameBody(bodyStream, kTestLinkKey, plain))
        throw std::runtime_error("the link sent a frame that does not decode");
    LinkMessage message;
    console::ReadHead(plain, message.head);
    // plain keeps the header bytes too; LinkMessage::payload skips the first 24.
    message.plain.assign(plain.Bytes().begin(), plain.Bytes().end());
    return message;
}

std::optional<LinkMessage> LinkPeer::ReadUntil(uint32_t msgId, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Each attempt gets only what is left of the one deadline; once it is spent, poll is given
        // 0 and Read ends at once with nothing.
        auto message = Read(std::chrono::milliseconds(MsLeft(deadline)));
        if (!message || message->head.Msg_Id == msgId)
            return message;
    }
}

bool LinkPeer::WaitClosed(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t buffer[4096];
    while (connection_ >= 0 && WaitReadable(connection_, deadline)) {
        const ssize_t got = recv(connection_, buffer, sizeof buffer, 0);
        // 0 is the link's orderly close; an error such as a reset counts as closed as well.
        if (got <= 0)
            return true;
    }
    // Reached on a time-out or when there is no connection.
    return false;
}

void LinkPeer::Send(const console::HeadPackClient& head, const std::vector<uint8_t>& payload) {
    SendRaw(EncodeMessage(head, payload));
}

void LinkPeer::SendRaw(const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (connection_ >= 0 && sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a connection the link already closed into an error return
        // instead of a SIGPIPE that would end the test process.
        const ssize_t n = send(connection_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

void LinkPeer::Close() {
    if (connection_ < 0)
        return;
    // An orderly close: the link sees the end of the stream (not a reset), whatever it has
    // sent meanwhile.
    shutdown(connection_, SHUT_WR);
    WaitClosed(2s);
    close(connection_);
    // Marking the connection gone makes later Close, Read and Send calls do nothing.
    connection_ = -1;
}

}  // namespace testing_support
