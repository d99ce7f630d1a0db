#pragma once
// The TCP link's transport: a blocking client for one connection at a time: connect within a time
// limit, wait for readable data, receive exactly n bytes, send. Every failure of a connected socket
// closes it and raises TcpError, whose text is ANSI (code page 936).
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "platform/ansi_codec.h"

namespace plat {

class TcpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class BlockingTcpClient {
  public:
    BlockingTcpClient() = default;
    ~BlockingTcpClient();
    BlockingTcpClient(const BlockingTcpClient&) = delete;
    BlockingTcpClient& operator=(const BlockingTcpClient&) = delete;

    // The limits of each wait for data and of each send; they apply from the next connect.
    void SetTimeouts(uint32_t receiveMs, uint32_t sendMs);

    // Resolves the host (a name or a dotted IPv4 address), opens a new socket and connects
    // within timeoutMs. Closes an earlier connection first. Raises TcpError on any failure.
    void Connect(const AnsiString& host, int port, uint32_t timeoutMs);
    bool Connected() const { return fd_ >= 0; }
    // True when data (or the peer's close) arrives within waitMs or already waits.
    bool CanReceive(uint32_t waitMs);
    // Returns once all count bytes have arrived. The peer's close raises "服务端主动断开关闭",
    // a wait longer than the receive limit "服务端响应超时", a socket error the system's text.
    void ReceiveExact(void* buffer, size_t count);
    // Sends part or all of the bytes within the send limit; returns how many went out.
    size_t Send(const void* buffer, size_t count);
    // Closes the connection; nothing when none is up.
    void Disconnect();

  private:
    [[noreturn]] void Fail(const AnsiString& text);
    [[noreturn]] void FailWithErrno(int error);

    int fd_ = -1;
    uint32_t receiveTimeoutMs_ = 30000;
    uint32_t sendTimeoutMs_ = 10000;
};

}  // namespace plat
