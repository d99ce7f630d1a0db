#pragma once
// A blocking TCP client connection on a POSIX socket: connecting gives up after a time limit,
// and every send and receive gives up after its own. One owner; closed on destruction.
#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

class TcpSocket {
  public:
    TcpSocket() = default;
    ~TcpSocket();
    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;

    // Connects to host (a name or a dotted address) and port (decimal text), trying each
    // address the name gives until timeoutMs has passed in all. On failure the socket stays
    // closed and error holds the reason.
    bool Connect(const std::string& host, const std::string& port, int timeoutMs,
                 std::string& error);
    // Limits each later send and each later receive to timeoutMs.
    void SetIoTimeout(int timeoutMs);

    // Sends every byte; false on an error or a time-out.
    bool SendAll(std::string_view bytes);
    // Reads what is there (at most size bytes): the count, 0 when the peer has closed,
    // -1 on an error or a time-out.
    std::ptrdiff_t Receive(char* buffer, std::size_t size);

    bool IsOpen() const { return fd_ >= 0; }
    void Close();

  private:
    int fd_ = -1;
};

}  // namespace plat
