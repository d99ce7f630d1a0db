#pragma once
// A blocking TCP client connection on a POSIX socket, the transport of the HTTP client and of
// the console's TCP link. Connecting tries every address of the name within one time limit;
// after that each wait for data and each wait to send has a limit of its own. One owner;
// closed on destruction.
//
// Failures are reported where the callers handle them: connecting and reading what is there
// return their outcome (a refused connect or a peer that closed is an ordinary result there);
// the calls that must move every byte close the connection and raise TcpError.
#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/ansi_codec.h"
#include "platform/clock.h"

namespace plat {

// A failed exact receive or send; the text is ANSI (code page 936) like every text of the
// program.
class TcpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TcpSocket {
  public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Connects to host (a name or a dotted address) and port (decimal text), looking the name
    // up and trying each address it gives until timeoutMs has passed in all; an earlier
    // connection is closed first. On failure the socket stays closed and error holds
    // "host:port: reason".
    bool Connect(const std::string& host, const std::string& port, int timeoutMs,
                 std::string& error);
    // The limits of each later wait for data and each later wait to send; 30000 and 10000 ms
    // until set.
    void SetTimeouts(int receiveMs, int sendMs);
    // From now on connecting and every wait end by deadline at the latest, whatever their own
    // limits: the bound of a whole exchange over however many waits it takes.
    void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

    // True when data (or the peer's close) arrives within waitMs or already waits.
    bool WaitReadable(int waitMs);
    // Reads what is there (at most size bytes), waiting up to the receive limit: the count,
    // 0 when the peer has closed, -1 on an error or a time-out.
    std::ptrdiff_t Receive(void* buffer, std::size_t size);
    // Returns true once all count bytes have arrived, false as soon as the stop is requested
    // (the connection stays as it is). The deadline bounds the whole receive, however the
    // bytes trickle in. The peer's close raises "服务端主动断开关闭", the deadline
    // "服务端响应超时", a socket error the system's text.
    bool ReceiveExactUntil(void* buffer, std::size_t count,
                           std::chrono::steady_clock::time_point deadline, const StopSignal& stop);
    // Returns once every byte has gone out. A wait longer than the send limit or a socket
    // error raises the system's text.
    void SendAll(const void* bytes, std::size_t count);

    bool IsOpen() const { return fd_ >= 0; }
    // Closes the connection; nothing when none is up.
    void Close();

  private:
    // limitMs, cut short by the deadline when one is set.
    int WaitLimit(int limitMs) const;
    [[noreturn]] void Fail(const AnsiString& text);

    int fd_ = -1;
    int receiveTimeoutMs_ = 30000;
    int sendTimeoutMs_ = 10000;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};

}  // namespace plat
