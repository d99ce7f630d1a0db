#include "tests/platform/http_test_client.h"

// GCC 12 with the sanitizers flags boost::optional inside the inlined parser as maybe
// uninitialized (a known false positive of Boost 1.74); the warning carries no information here.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <strings.h>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace testing_support {
namespace {

namespace http = boost::beast::http;

// Header names compare without regard to ASCII case. The size check comes first because
// strncasecmp only looks at a.size() bytes, so "Host" against "Hostname" would otherwise match.
bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string HttpReply::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (SameName(key, name))
            return value;
    }
    // A missing header and a header with an empty value both give "" here; Has tells them apart.
    return {};
}

bool HttpReply::Has(std::string_view name) const {
    for (const auto& header : headers) {
        if (SameName(header.first, name))
            return true;
    }
    return false;
}

std::string RawRequest(std::string_view method, std::string_view target, std::string_view body,
                       std::string_view headerLines) {
    std::string request;
    request.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
    request.append("Host: 127.0.0.1\r\n").append(headerLines);
    // A POST always declares its length, so an empty POST sends "Content-Length: 0". Other methods
    // carry the header only when they have a body.
    if (!body.empty() || method == "POST")
        request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    request.append("\r\n").append(body);
    return request;
}

HttpTestConnection::HttpTestConnection(uint16_t port, int timeoutMs) {
    std::string error;
    socket_.SetTimeouts(timeoutMs, timeoutMs);
    EXPECT_TRUE(socket_.Connect("127.0.0.1", std::to_string(port), timeoutMs, error)) << error;
}

void HttpTestConnection::Send(std::string_view bytes) {
    socket_.SendAll(bytes.data(), bytes.size());
}

HttpReply HttpTestConnection::Read() {
    HttpReply reply;
    http::response_parser<http::string_body> parser;
    // Eager mode makes put keep parsing into the body in the same call instead of stopping once
    // the header is complete.
    parser.eager(true);
    // Raises the body limit to 64 MiB so that large test responses do not fail with a body-limit
    // error.
    parser.body_limit(64 * 1024 * 1024);
    boost::beast::error_code ec;
    char buffer[64 * 1024];
    while (!parser.is_done()) {
        if (!pending_.empty()) {
            // put consumes only what it can use. The used bytes are erased so that any remainder,
            // such as the start of a next response, stays queued.
            const size_t used = parser.put(boost::asio::buffer(pending_), ec);
            pending_.erase(0, used);
            // need_more only means the parser wants more bytes. Any other error ends the read with
            // received still false.
            if (ec && ec != http::error::need_more)
                return reply;
            // This loops again when the message is done, or when bytes were consumed and some
            // remain. When nothing was consumed or everything was used, it falls through to
            // receive more.
            if (parser.is_done() || (used > 0 && !pending_.empty()))
                continue;
        }
        const std::ptrdiff_t got = socket_.Receive(buffer, sizeof buffer);
        // A result of zero or less, from a close, an error or the timeout set in the constructor,
        // gives an unreceived reply.
        if (got <= 0)
            return reply;
        pending_.append(buffer, static_cast<size_t>(got));
    }
    const auto message = parser.release();
    reply.received = true;
    reply.status = static_cast<int>(message.result_int());
    // Headers are copied in message order with their names as sent, which is why Header keeps the
    // first match.
    for (const auto& field : message)
        reply.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    reply.body = message.body();
    return reply;
}

bool HttpTestConnection::ClosedByServer(int waitMs) {
    char buffer[4096];
    // Data that arrives is read and dropped. A Receive of zero or less counts as closed, and no
    // readability within waitMs means the connection is still open.
    while (socket_.WaitReadable(waitMs)) {
        if (socket_.Receive(buffer, sizeof buffer) <= 0)
            return true;
    }
    return false;
}

HttpReply HttpExchange(uint16_t port, std::string_view request) {
    HttpTestConnection connection(port);
    connection.Send(request);
    return connection.Read();
}

uint16_t FreeLoopbackPort() {
    // The zero-initialized address has port 0, so bind lets the kernel pick a free port, and
    // getsockname reads it back. Closing the socket frees the port again, so another process may
    // take it before the test does.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        ADD_FAILURE() << "no free port";
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace testing_support
