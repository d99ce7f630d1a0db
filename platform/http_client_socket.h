#pragma once
// The small HTTP/1.1 client behind the encrypted call: one POST over a connection of its own,
// sent once more over a new connection only when the first could not be written whole (a
// service that may have received it must not run it twice), all within one deadline.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/tcp_socket.h"

namespace plat {

// What Post reports when no attempt got a usable status: a send or receive that failed (or
// timed out), and a status line that was missing, did not begin "HTTP/1." or had no readable
// status number.
inline constexpr int kHttpStatusSendReceiveFailed = 404;
inline constexpr int kHttpStatusNoStatusLine = 505;

// A reply body beyond this size fails the attempt like a failed receive, so that a broken or
// hostile service cannot exhaust the memory of a program that has several calls running.
inline constexpr std::size_t kHttpMaxReplyBody = 16 * 1024 * 1024;

// The request bytes: request line, Host (without ":80"), Accept, User-Agent, Keep-Alive,
// Connection, Content-Length, and Content-Type only for a non-empty body.
std::string BuildHttpPost(std::string_view host, std::string_view port, std::string_view url,
                          std::string_view body);

// How sending a request and reading its reply ended: with a status (and the body), by a send
// that failed, by a receive that failed, timed out or met a broken or oversized reply, by a missing
// status line or one that did not begin "HTTP/1.", or by a status line without a readable status
// number.
enum class HttpReplyOutcome { Replied, SendFailed, ReceiveFailed, NoStatusLine, UnreadableStatus };

// Fills the buffer with what arrives: the byte count, 0 at the end of the stream, below 0 on a
// failure or time-out.
using HttpReceive = std::function<std::ptrdiff_t(char* buffer, std::size_t size)>;

// Reads the final reply (interim 100 replies passed over) from receive: its status and body.
HttpReplyOutcome ReadHttpReply(const HttpReceive& receive, int& status, std::string& replyBody);

class HttpClientSocket {
  public:
    // timeoutMs is the whole call's deadline, counted from here: the name's look-up,
    // connecting, every send and the whole reply end by it, so that a service trickling its
    // reply cannot hold the caller longer.
    HttpClientSocket(std::string host, std::string port, int timeoutMs);

    // Makes the connection; false with the reason when it cannot be made.
    bool Open(std::string& error);
    // Posts body to "/" + url on the open connection and returns the reply's status with its
    // body (the final reply's, interim 100 replies passed over). The connection is closed
    // afterwards.
    int Post(std::string_view url, std::string_view body, std::string& replyBody);

  private:
    HttpReplyOutcome Attempt(const std::string& request, int& status, std::string& replyBody);

    std::string host_;
    std::string port_;
    int timeoutMs_;
    TcpSocket socket_;
};

}  // namespace plat
