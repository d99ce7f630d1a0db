#pragma once
// The HTTP server behind the console's command server: one listener, a fixed pool of request
// threads, URL prefixes, the "deflate" content coding and one request handler.
//
// Threads: the handler runs on the request threads, several requests at once, each thread
// handling one request at a time; it must be safe for that. Construction and destruction
// belong to one owner thread. The listener has a thread of its own that runs no handler, so
// connections are taken even while every request thread is busy.
//
// Connections and event loops: a connection lives on one event loop for its whole life, read,
// handled and answered by the thread running that loop, with no hand-off between threads on the
// way. There are half as many loops as request threads (one for a single thread), and new
// connections go to them in turn, passing over loops whose thread is inside the handler. The
// handler may block (the relay waits for another server): once it has been inside for a few
// milliseconds while other connections live on its loop, a request thread without a loop takes
// the loop over, so those connections go on being served; the blocked handler's answer is
// handed back to the loop when it comes. Only when more handlers are blocked at once than
// there are request threads beyond the loops do the other connections of a blocked loop wait
// for its thread, as requests wait in a shared queue when every thread is busy.
//
// The layer answers by itself, without the handler: a target outside the prefixes (404), a
// request it cannot read (400), a header beyond kHttpMaxHeaderBytes (431), a body beyond
// kHttpMaxBodyBytes, before or after inflating (413), a body that would take the bodies in
// flight together beyond kHttpMaxBodiesInFlight (503, as soon as its header is read), and a
// handler that throws (500).
//
// Memory: a body counts as in flight from its header until its response has been written (a
// chunked body as kHttpMaxBodyBytes until it has been read, an inflated one with its inflated
// size); blocks of a body's size are given back to the system as soon as they are freed, and a
// connection keeps no buffer between requests. After its last answer a connection reads and
// drops what its client still sends for a while, so that a refused body does not reset the
// connection before the answer has been read.
//
// Descriptors: when the connections reach seven eighths of the process's open-file limit, or
// an accept finds no descriptor left, the connection that has waited longest for a request is
// closed, so that idle connections never shut new clients out.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace plat {

inline constexpr std::size_t kHttpMaxHeaderBytes = 64 * 1024;
inline constexpr std::size_t kHttpMaxBodyBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kHttpMaxBodiesInFlight = 64 * 1024 * 1024;
// The request threads beyond the first one: at most this many, whatever is asked.
inline constexpr int kHttpMaxAdditionalThreads = 256;

// What the handler sees of a request and sets in its response.
struct HttpServerRequest {
    std::string method;
    std::string url;   // the request target exactly as the request line gives it
    std::string body;  // inflated when it came with "Content-Encoding: deflate"
};

struct HttpServerResponse {
    std::string body;
    std::string contentType;  // empty: no content-type header
    std::string headers;      // extra header lines "Name:value", separated by CR LF
};

// Returns the response status.
using HttpRequestHandler = std::function<int(const HttpServerRequest&, HttpServerResponse&)>;

struct HttpServerOptions {
    // A numeric address to listen on; empty for every address of the machine (IPv6 and IPv4
    // where the system has IPv6, else IPv4).
    std::string address;
    uint16_t port = 0;  // 0 picks a free port (tests)
    // Path prefixes such as "/root/", matched without regard to ASCII case; a prefix also
    // takes its path without the trailing "/". The target's path counts, also in absolute form.
    std::vector<std::string> prefixes;
    // Responses of at least this many bytes of a compressible content type are deflated for a
    // request that accepts deflate; 0 switches response compression off.
    std::size_t compressMinSize = 0;
    int additionalThreads = 0;  // capped at kHttpMaxAdditionalThreads
    // Reading one request, from the wait for its first byte on, and writing one response.
    std::chrono::milliseconds readTimeout{60000};
    std::chrono::milliseconds writeTimeout{60000};
    // Set: a port that cannot be had does not fail the construction. The failure is reported
    // here (on the constructing thread, later on the listener's thread; once for each new kind of
    // failure) and the listen is tried again every listenRetry until it succeeds. A restarted
    // program can find its old port still held for a moment.
    std::function<void(const std::system_error&)> onListenFailure;
    std::chrono::milliseconds listenRetry{3000};
};

// 1 + the additional threads, at most kHttpMaxAdditionalThreads of them.
int HttpRequestThreadCount(int additionalThreads);

class HttpServer {
  public:
    // Listens and starts the request threads; requests reach the handler from now on. Throws
    // std::system_error when it cannot listen (the port in use, for one), unless the options
    // ask for the listen to be retried.
    HttpServer(HttpServerOptions options, HttpRequestHandler handler);
    // Stops taking requests and closes every connection; a handler still running ends first
    // (its response is not sent), then every thread has ended.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port listened on; 0 while a listen is still being retried.
    uint16_t Port() const;
    int ThreadCount() const;

    // The identification that every response carries in "Server" and "X-Powered-By".
    static const char* Identification();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat
