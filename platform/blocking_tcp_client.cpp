/*
 * Keeps one IPv4 TCP socket in non-blocking mode and turns every wait into a poll with its own
 * limit. Connect resolves and connects within a given time, CanReceive checks readiness,
 * ReceiveExact loops until all bytes are in, and Send pushes what the socket takes. Every failure
 * on a connected socket goes through Fail, which closes the socket before throwing TcpError with
 * ANSI text, so Connected() is false after such a failure.
 */
#include "platform/blocking_tcp_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

namespace plat {
namespace {

// The Windows-facing texts of the link, kept in code page 936 like every text of the program.
const AnsiString& PeerClosedText() {
    // Converted once on first use and reused by every later failure.
    static const AnsiString text = Utf8ToAnsi("服务端主动断开关闭");
    return text;
}

const AnsiString& ReceiveTimeoutText() {
    static const AnsiString text = Utf8ToAnsi("服务端响应超时");
    return text;
}

AnsiString ErrnoText(int error) {
    return Utf8ToAnsi(std::strerror(error));
}

// poll() for one event on one socket; retries after a signal with the time that is left.
// Returns the revents, or 0 when the time ran out; -1 with errno on failure.
int PollFor(int fd, short events, uint32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so a poll cut short by a signal resumes with only the time left:
    // a 1000 ms wait interrupted at 300 ms polls again for about 700 ms, and never for less than
    // 0.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, events, 0};
        const int rc = poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        // Error or hang-up flags also count as ready here, so callers go on to recv or send and
        // meet the failure there.
        if (rc > 0)
            return p.revents;
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

}  // namespace

BlockingTcpClient::~BlockingTcpClient() {
    Disconnect();
}

void BlockingTcpClient::SetTimeouts(uint32_t receiveMs, uint32_t sendMs) {
    receiveTimeoutMs_ = receiveMs;
    sendTimeoutMs_ = sendMs;
}

void BlockingTcpClient::Connect(const AnsiString& host, int port, uint32_t timeoutMs) {
    Disconnect();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (rc != 0)
        throw TcpError(Utf8ToAnsi(gai_strerror(rc)));
    sockaddr_storage address{};
    // Only the first resolved address is tried.
    const socklen_t addressLength = found->ai_addrlen;
    std::memcpy(&address, found->ai_addr, addressLength);
    freeaddrinfo(found);

    // Non-blocking from here on: every wait is a poll with its own limit.
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw TcpError(ErrnoText(errno));
    // A non-blocking connect normally reports EINPROGRESS; the socket turning writable then marks
    // completion, and SO_ERROR tells whether it succeeded.
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), addressLength) != 0) {
        if (errno != EINPROGRESS)
            FailWithErrno(errno);
        const int revents = PollFor(fd_, POLLOUT, timeoutMs);
        if (revents < 0)
            FailWithErrno(errno);
        if (revents == 0)
            FailWithErrno(ETIMEDOUT);
        int error = 0;
        socklen_t length = sizeof error;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            FailWithErrno(errno);
        if (error != 0)
            FailWithErrno(error);
    }
}

bool BlockingTcpClient::CanReceive(uint32_t waitMs) {
    if (fd_ < 0)
        return false;
    return PollFor(fd_, POLLIN, waitMs) > 0;
}

void BlockingTcpClient::ReceiveExact(void* buffer, size_t count) {
    auto* at = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        if (fd_ < 0)
            FailWithErrno(ENOTCONN);
        // The receive limit applies to each wait for more data, not to the whole count.
        const int revents = PollFor(fd_, POLLIN, receiveTimeoutMs_);
        if (revents < 0)
            FailWithErrno(errno);
        if (revents == 0)
            Fail(ReceiveTimeoutText());
        const ssize_t got = recv(fd_, at, count, 0);
        // A return of 0 is the peer's orderly close, which fails with PeerClosedText instead of
        // looping.
        if (got == 0)
            Fail(PeerClosedText());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            FailWithErrno(errno);
        }
        at += got;
        count -= static_cast<size_t>(got);
    }
}

size_t BlockingTcpClient::Send(const void* buffer, size_t count) {
    if (fd_ < 0)
        FailWithErrno(ENOTCONN);
    for (;;) {
        const int revents = PollFor(fd_, POLLOUT, sendTimeoutMs_);
        if (revents < 0)
            FailWithErrno(errno);
        if (revents == 0)
            FailWithErrno(ETIMEDOUT);
        // MSG_NOSIGNAL keeps a write to a closed peer from raising SIGPIPE; the send fails with an
        // errno instead. Callers loop on the returned count to finish a partial send.
        const ssize_t sent = send(fd_, buffer, count, MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<size_t>(sent);
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            FailWithErrno(errno);
    }
}

void BlockingTcpClient::Disconnect() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

void BlockingTcpClient::Fail(const AnsiString& text) {
    Disconnect();
    throw TcpError(text);
}

void BlockingTcpClient::FailWithErrno(int error) {
    Fail(ErrnoText(error));
}

}  // namespace plat
