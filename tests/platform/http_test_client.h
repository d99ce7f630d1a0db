#pragma once
// A test's side of an HTTP connection to a server on 127.0.0.1: raw request bytes out, one
// parsed response at a time back, and whether the server closed.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/tcp_socket.h"

namespace testing_support {

struct HttpReply {
    bool received = false;  // a complete response arrived
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in their order
    std::string body;                                          // as sent, not inflated

    // The first value of that header (any case of its name), or "".
    std::string Header(std::string_view name) const;
    bool Has(std::string_view name) const;
};

// "METHOD target HTTP/1.1", Host, the extra header lines (each ended by CR LF), the length
// when there is a body, the empty line, the body.
std::string RawRequest(std::string_view method, std::string_view target, std::string_view body = {},
                       std::string_view headerLines = {});

class HttpTestConnection {
  public:
    explicit HttpTestConnection(uint16_t port, int timeoutMs = 10000);

    bool Connected() const { return socket_.IsOpen(); }
    void Send(std::string_view bytes);
    // The next response; received is false when the server closed first or the time ran out.
    HttpReply Read();
    // True when the server closes the connection within waitMs (data before the close is
    // dropped).
    bool ClosedByServer(int waitMs);

  private:
    plat::TcpSocket socket_;
    std::string pending_;
};

// One request on a connection of its own, and its response.
HttpReply HttpExchange(uint16_t port, std::string_view request);

// A port on 127.0.0.1 that was free a moment ago.
uint16_t FreeLoopbackPort();

}  // namespace testing_support
