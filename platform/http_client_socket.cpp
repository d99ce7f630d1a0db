#include "platform/http_client_socket.h"

// GCC 12 with the sanitizers flags boost::optional inside the inlined parser as maybe
// uninitialized (a known false positive of Boost 1.74); the warning carries no information here.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <utility>

namespace plat {
namespace {

namespace http = boost::beast::http;

constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kReceiveChunk = 64 * 1024;
constexpr std::size_t kLeastLastChunk = 5;  // "0" CR LF CR LF

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// "HTTP/1.d nnn" followed by a blank or the end of the line; 100 to 999.
bool ReadStatus(std::string_view line, int& status) {
    if (line.size() < 12 || !IsDigit(line[7]) || line[8] != ' ' || line[9] < '1' || line[9] > '9' ||
        !IsDigit(line[10]) || !IsDigit(line[11]))
        return false;
    if (line.size() > 12 && line[12] != ' ' && line[12] != '\r')
        return false;
    status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    return true;
}

// The parser below takes the header fields and the body; it gets the status line, already
// read, in the strict form it insists on ("HTTP/1.0" or "HTTP/1.1", the status, a blank, CR
// LF), so that a line without a reason or without the blank after the status, or ending in a
// bare LF, is not refused there. The reason is of no use to the call.
void NormaliseStatusLine(std::string& pending, std::size_t lineEnd, int status) {
    std::string line = pending[7] == '0' ? "HTTP/1.0 " : "HTTP/1.1 ";
    line.append(std::to_string(status)).append(" \r\n");
    pending.replace(0, lineEnd + 1, line);
}

}  // namespace

std::string BuildHttpPost(std::string_view host, std::string_view port, std::string_view url,
                          std::string_view body) {
    std::string request;
    request.reserve(256 + body.size());
    request.append("POST /").append(url).append(" HTTP/1.1\r\n");
    request.append("Host: ").append(host);
    if (port != "80")
        request.append(":").append(port);
    request.append("\r\n");
    request.append("Accept: */*\r\n");
    request.append("User-Agent: VendrelHttpClient/1.0\r\n");
    request.append("Keep-Alive: 1\r\nConnection: Keep-Alive\r\n");
    request.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    if (!body.empty())
        request.append("Content-Type: text/plain; charset=UTF-8\r\n");
    request.append("\r\n").append(body);
    return request;
}

HttpClientSocket::HttpClientSocket(std::string host, std::string port, int timeoutMs)
    : host_(std::move(host)), port_(std::move(port)), timeoutMs_(timeoutMs) {
    socket_.SetTimeouts(timeoutMs_, timeoutMs_);
    socket_.SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs_));
}

bool HttpClientSocket::Open(std::string& error) {
    return socket_.Connect(host_, port_, timeoutMs_, error);
}

int HttpClientSocket::Post(std::string_view url, std::string_view body, std::string& replyBody) {
    const std::string request = BuildHttpPost(host_, port_, url, body);
    int status = 0;
    HttpReplyOutcome outcome = Attempt(request, status, replyBody);
    // Once the whole request has gone out the service may have run it (a sale, an order), so
    // only a request that could not be written whole is sent again.
    if (outcome == HttpReplyOutcome::SendFailed) {
        socket_.Close();
        std::string ignored;
        if (Open(ignored))
            outcome = Attempt(request, status, replyBody);
    }
    socket_.Close();
    switch (outcome) {
        case HttpReplyOutcome::Replied:
            return status;
        case HttpReplyOutcome::SendFailed:
        case HttpReplyOutcome::ReceiveFailed:
            replyBody.clear();
            return kHttpStatusSendReceiveFailed;
        default:
            replyBody.clear();
            return kHttpStatusNoStatusLine;
    }
}

HttpReplyOutcome HttpClientSocket::Attempt(const std::string& request, int& status,
                                           std::string& replyBody) {
    try {
        socket_.SendAll(request.data(), request.size());
    } catch (const TcpError&) {
        return HttpReplyOutcome::SendFailed;
    }
    return ReadHttpReply(
        [this](char* buffer, std::size_t size) { return socket_.Receive(buffer, size); }, status,
        replyBody);
}

HttpReplyOutcome ReadHttpReply(const HttpReceive& receive, int& status, std::string& replyBody) {
    std::string pending;
    bool ended = false;
    auto receiveMore = [&] {
        std::size_t had = pending.size();
        pending.resize(had + kReceiveChunk);
        std::ptrdiff_t got = receive(pending.data() + had, kReceiveChunk);
        pending.resize(had + static_cast<std::size_t>(got > 0 ? got : 0));
        ended = got == 0;
        return got >= 0;
    };
    for (;;) {  // one pass per reply: interim 100 replies come before the final one
        std::size_t lineEnd;
        while ((lineEnd = pending.find('\n')) == std::string::npos && !ended &&
               pending.size() < kHeaderLimit) {
            if (!receiveMore())
                return HttpReplyOutcome::ReceiveFailed;
        }
        std::string_view line(pending.data(), std::min(lineEnd, pending.size()));
        if (!line.starts_with("HTTP/1."))
            return HttpReplyOutcome::NoStatusLine;
        if (!ReadStatus(line, status))
            return HttpReplyOutcome::UnreadableStatus;
        if (lineEnd != std::string::npos)
            NormaliseStatusLine(pending, lineEnd, status);

        // The header alone first: the parser would reserve a body of the announced length,
        // and loses its own limit's error when body bytes follow the header in one buffer.
        http::response_parser<http::string_body> parser;
        parser.eager(false);
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kHttpMaxReplyBody);
        boost::beast::error_code ec;
        std::size_t needed = 1;  // the bytes pending before the parser is called again
        while (!parser.is_done()) {
            if (pending.size() >= needed) {
                const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
                pending.erase(0, used);
                if (ec == http::error::need_more) {
                    // The parser wants what it left back only with more behind it (at the
                    // end of the stream it gets the end instead). Boost 1.74's parser also
                    // asserts that a last chunk it has begun comes back with at least its 5
                    // bytes; no reply can end with fewer bytes left to parse.
                    needed = std::max(pending.size() + 1, kLeastLastChunk);
                } else if (ec) {
                    return HttpReplyOutcome::ReceiveFailed;
                } else {
                    needed = used > 0 ? 1 : pending.size() + 1;
                }
                if (parser.is_header_done() && !parser.eager()) {
                    if (!parser.is_done() &&
                        parser.content_length().value_or(0) > kHttpMaxReplyBody)
                        return HttpReplyOutcome::ReceiveFailed;
                    parser.eager(true);
                }
                continue;
            }
            if (ended) {  // a reply without length or chunks ends with the connection
                parser.put_eof(ec);
                if (ec)
                    return HttpReplyOutcome::ReceiveFailed;
                break;
            }
            if (!receiveMore())
                return HttpReplyOutcome::ReceiveFailed;
        }
        if (status != 100) {
            replyBody = parser.release().body();
            return HttpReplyOutcome::Replied;
        }
    }
}

}  // namespace plat
