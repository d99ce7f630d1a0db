#include "platform/http_server.h"

#include <fcntl.h>
#include <malloc.h>

// GCC 12 with the sanitizers flags boost::optional inside the inlined parser as maybe
// uninitialized (a known false positive of Boost 1.74); the warning carries no information here.
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/version.hpp>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/event_loops.h"
#include "platform/open_file_limit.h"
#include "platform/raw_deflate.h"

namespace plat {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
constexpr auto kDescriptorFreedPause = std::chrono::milliseconds(5);
constexpr int kLargeBlockBytes = 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(5);
constexpr size_t kDiscardChunk = 16 * 1024;
// The version of the layer's answer to a request that could not be read.
constexpr unsigned kHttp11 = 11;

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Boost 1.74's own string view and the standard one.
std::string_view Std(beast::string_view s) {
    return {s.data(), s.size()};
}
beast::string_view Beast(std::string_view s) {
    return {s.data(), s.size()};
}

char FoldAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(),
                      [](char a, char b) { return FoldAscii(a) == FoldAscii(b); });
}

// The path of a request target, also of one in absolute form ("http://host:port/path").
std::string_view PathOf(std::string_view target) {
    if (!target.starts_with('/')) {
        const size_t scheme = target.find("://");
        if (scheme != std::string_view::npos && target.find('/') > scheme) {
            const size_t slash = target.find('/', scheme + 3);
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        }
    }
    return target.substr(0, target.find('?'));
}

// "/root/" takes "/root", "/root/..." and "/ROOT/...".
bool UnderPrefix(std::string_view path, std::string_view prefix) {
    if (prefix.ends_with('/'))
        prefix.remove_suffix(1);
    return StartsWithIgnoringCase(path, prefix) &&
           (path.size() == prefix.size() || path[prefix.size()] == '/');
}

// Each comma-separated token up to its semicolon, blanks skipped, compared exactly: "Deflate"
// does not count, "deflate;q=0" does.
bool AcceptsDeflate(const Request& request) {
    const auto fields = request.equal_range(http::field::accept_encoding);
    for (auto field = fields.first; field != fields.second; ++field) {
        std::string_view list = Std(field->value());
        while (!list.empty()) {
            const size_t comma = std::min(list.find(','), list.size());
            std::string_view token = list.substr(0, comma);
            token = Trim(token.substr(0, token.find(';')));
            if (token == "deflate")
                return true;
            list.remove_prefix(std::min(comma + 1, list.size()));
        }
    }
    return false;
}

bool CompressibleType(std::string_view type) {
    for (std::string_view prefix : {"TEXT/", "IMAGE/SVG", "IMAGE/X-ICO", "APPLICATION/JSON",
                                    "APPLICATION/XML", "APPLICATION/JAVASCRIPT"}) {
        if (StartsWithIgnoringCase(type, prefix))
            return true;
    }
    return false;
}

// The handler's extra header lines, "Name:value" each.
void AddHeaderLines(std::string_view lines, Response& response) {
    while (!lines.empty()) {
        const size_t end = std::min(lines.find("\r\n"), lines.size());
        const std::string_view line = lines.substr(0, end);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && !Trim(line.substr(0, colon)).empty())
            response.insert(Beast(Trim(line.substr(0, colon))),
                            Beast(Trim(line.substr(colon + 1))));
        lines.remove_prefix(std::min(end + 2, lines.size()));
    }
}

bool IsHttpError(const beast::error_code& ec) {
    return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// Asio opens its sockets without close-on-exec. The programs start other processes (the web
// view's, for one): a listener inherited by them would keep the port taken after the program
// has gone.
void KeepFromChildren(int fd) {
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// The bytes of the request bodies in flight, bounded together.
class BodyBudget {
  public:
    bool Take(size_t bytes) {
        size_t used = used_.load();
        do {
            if (bytes > kHttpMaxBodiesInFlight - used)
                return false;
        } while (!used_.compare_exchange_weak(used, used + bytes));
        return true;
    }
    // As much of `bytes` as is left.
    size_t TakeUpTo(size_t bytes) {
        size_t used = used_.load();
        size_t taken = 0;
        do {
            taken = std::min(bytes, kHttpMaxBodiesInFlight - used);
        } while (!used_.compare_exchange_weak(used, used + taken));
        return taken;
    }
    void Give(size_t bytes) { used_ -= bytes; }

  private:
    std::atomic<size_t> used_{0};
};

// Blocks of a body's size are mapped on their own, so that freeing one gives its memory back
// at once. glibc would otherwise raise its thresholds after the first such free, serve later
// ones from its per-thread heaps and keep them there: many large bodies at once would leave
// the process holding their memory long after they have gone.
void KeepLargeBlocksApart() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
        mallopt(M_TRIM_THRESHOLD, kLargeBlockBytes);
    });
}

class Session;

// The server's connections, and among them those waiting for a request, longest waiting
// first. When descriptors run short, a new client is let in by closing the connection that
// has waited longest: idle connections must not shut everyone else out until they time out.
// Each event loop keeps the waiting connections of its own under a lock of its own, so that
// the loops do not contend on every request.
class Connections {
  public:
    explicit Connections(size_t loops) : shards_(loops) {}
    void Opened() { ++open_; }
    void Closed(Session& session);
    size_t Open() const { return open_; }
    // `wait` tells this wait of the session from its later ones.
    void Waiting(const std::shared_ptr<Session>& session, uint64_t wait);
    void NotWaiting(Session& session);
    // Closes the longest waiting connection, unless it has had a request meanwhile; false
    // when none waits.
    bool CloseLongestWaiting();

    struct Entry {
        std::weak_ptr<Session> session;
        uint64_t wait;
        std::chrono::steady_clock::time_point since;
    };
    using Place = std::list<Entry>::iterator;

  private:
    struct Shard {
        std::mutex lock;
        std::list<Entry> waiting;  // longest waiting first
    };
    Shard& ShardOf(const Session& session);
    // Under the shard's lock; a session that is going away unlists itself, so an expired entry
    // is skipped.
    static std::shared_ptr<Session> LongestWaiting(Shard& shard, const Entry** entry);
    static void Unlist(Shard& shard, Session& session);

    std::atomic<size_t> open_{0};
    std::vector<Shard> shards_;
};

// Near the descriptor limit: the server keeps an eighth of it for the rest of the program.
bool NearDescriptorLimit(size_t connections) {
    const size_t limit = OpenFileLimit();
    return connections >= limit - limit / 8;
}

// What every connection of one server reads.
struct ServerSettings {
    HttpServerOptions options;
    HttpRequestHandler handler;
    mutable BodyBudget bodies{};
    mutable Connections connections;
    // Set when the server stops: a handler that ends after that has its response dropped.
    std::atomic<bool> stopping{false};
};

}  // namespace

int HttpRequestThreadCount(int additionalThreads) {
    return 1 + std::clamp(additionalThreads, 0, kHttpMaxAdditionalThreads);
}

const char* HttpServer::Identification() {
    return BOOST_BEAST_VERSION_STRING;
}

struct HttpServer::Impl {
    Impl(HttpServerOptions o, HttpRequestHandler h);
    ~Impl() { Stop(); }

    void Listen();
    bool TryListen();
    void RetryListen();
    void Bind(const tcp::endpoint& endpoint);
    void Accept();
    void AcceptAfter(std::chrono::milliseconds pause);
    void Stop();

    const int threadCount;
    ServerSettings settings;
    EventLoops loops;
    tcp::acceptor acceptor{loops.Listener()};
    net::steady_timer acceptRetry{loops.Listener()};
    net::steady_timer listenRetry{loops.Listener()};
    std::error_code lastListenFailure;
    std::atomic<uint16_t> port{0};
};

namespace {

// One connection: reads a request, hands it to the handler on the thread that read it, writes
// the response, and reads the next one while the connection is kept alive. A connection lives
// on one event loop, which one thread runs at a time; only one operation of it is pending at a
// time. A handler that is held up may see its loop taken over by another thread: from then on
// until its answer is handed back to the loop, the handler's thread touches only the request.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(const ServerSettings& server, tcp::socket&& socket, EventLoops::Loop& loop)
        : server_(server),
          shard_(loop.index),
          residence_(loop),
          loop_(residence_.Context().get_executor()),
          stream_(std::move(socket)) {
        server_.connections.Opened();
    }
    ~Session() {
        EndRequest();
        server_.connections.Closed(*this);
    }

    void Start() {
        net::dispatch(loop_, [self = shared_from_this()] { self->ReadHeader(); });
    }

    // Closes the connection when it is still in that wait for a request.
    void CloseWaiting(uint64_t wait) {
        net::dispatch(loop_, [self = shared_from_this(), wait] {
            if (self->waitingForHeader_ && self->waits_ == wait)
                self->Close();
        });
    }

  private:
    friend class Connections;

    void ReadHeader() {
        waitingForHeader_ = true;
        server_.connections.Waiting(shared_from_this(), ++waits_);
        parser_.emplace();
        parser_->header_limit(kHttpMaxHeaderBytes);
        parser_->body_limit(kHttpMaxBodyBytes);
        stream_.expires_after(server_.options.readTimeout);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
    }

    void OnHeader(beast::error_code ec) {
        waitingForHeader_ = false;
        server_.connections.NotWaiting(*this);
        if (ec)
            return Fail(ec);
        const size_t bodyBytes =
            parser_->chunked() ? kHttpMaxBodyBytes : parser_->content_length().value_or(0);
        if (!server_.bodies.Take(bodyBytes))
            return AnswerByLayer(http::status::service_unavailable, kHttp11);
        bodyBytes_ = bodyBytes;
        const Request& request = parser_->get();
        if (!beast::iequals(request[http::field::expect], Beast("100-continue")))
            return ReadBody();
        auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_,
                                                                          request.version());
        http::async_write(stream_, *interim,
                          [self = shared_from_this(), interim](beast::error_code e, size_t) {
                              if (e)
                                  return self->Close();
                              self->ReadBody();
                          });
    }

    void ReadBody() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) mutable {
                             if (ec)
                                 return self->Fail(ec);
                             // A chunked body counted as the most it could be until now.
                             self->KeepBodyBytes(self->parser_->get().body().size());
                             Session& session = *self;
                             session.Handle(std::move(self));
                         });
    }

    // Counts only `bytes` of what was taken for the body from here on.
    void KeepBodyBytes(size_t bytes) {
        if (bytes < bodyBytes_)
            server_.bodies.Give(bodyBytes_ - std::exchange(bodyBytes_, bytes));
    }

    // A request that cannot be read gets the layer's own answer when the client can still
    // take one; the connection ends either way.
    void Fail(const beast::error_code& ec) {
        if (ec == http::error::header_limit)
            return AnswerByLayer(http::status::request_header_fields_too_large, kHttp11);
        if (ec == http::error::body_limit)
            return AnswerByLayer(http::status::payload_too_large, kHttp11);
        if (IsHttpError(ec) && ec != http::error::end_of_stream &&
            ec != http::error::partial_message)
            return AnswerByLayer(http::status::bad_request, kHttp11);
        Close();
    }

    // The handler may block (the relay waits for another server): meanwhile the loop may be
    // taken over, and the answer then goes back to the loop instead of being written from here.
    void Handle(std::shared_ptr<Session> self) {
        std::optional<Response> response;
        bool stillOnLoop = true;
        {
            Request request = parser_->release();
            const EventLoops::BlockingMark mark = EventLoops::EnterBlocking();
            try {
                response = Respond(request);
            } catch (...) {
                // Nothing escapes a request thread; the client gets the layer's answer.
                response = LayerAnswer(http::status::internal_server_error, request.version());
            }
            stillOnLoop = EventLoops::LeaveBlocking(mark);
        }
        // The body has gone with the request: its bytes make room before the answer leaves, so
        // a client that has read the answer finds the room there.
        server_.bodies.Give(std::exchange(bodyBytes_, 0));
        if (stillOnLoop)
            return Write(std::move(*response));
        net::post(loop_, [self = std::move(self), answer = std::move(*response)]() mutable {
            self->Write(std::move(answer));
        });
    }

    Response Respond(Request& request) {
        const unsigned version = request.version();
        if (request[http::field::content_encoding] == "deflate" && !request.body().empty()) {
            // The inflated body counts too, as far as the bound leaves room for it.
            const size_t room = server_.bodies.TakeUpTo(kHttpMaxBodyBytes);
            InflateFailure failure{};
            std::optional<std::string> plain = RawInflate(request.body(), room, failure);
            const size_t inflated = plain ? plain->size() : 0;
            server_.bodies.Give(room - inflated);
            bodyBytes_ += inflated;
            if (!plain) {
                if (failure != InflateFailure::TooLarge)
                    return LayerAnswer(http::status::bad_request, version);
                return LayerAnswer(room < kHttpMaxBodyBytes ? http::status::service_unavailable
                                                            : http::status::payload_too_large,
                                   version);
            }
            request.body() = std::move(*plain);
        }
        if (!InPrefixes(Std(request.target())))
            return LayerAnswer(http::status::not_found, version);

        HttpServerRequest in{std::string(request.method_string()), std::string(request.target()),
                             std::move(request.body())};
        HttpServerResponse out;
        const int status = server_.handler(in, out);

        Response response;
        response.version(version);
        response.result(status >= 200 && status <= 999 ? static_cast<unsigned>(status) : 500u);
        Identify(response);
        if (!out.contentType.empty())
            response.set(http::field::content_type, out.contentType);
        AddHeaderLines(out.headers, response);
        if (server_.options.compressMinSize > 0 &&
            out.body.size() >= server_.options.compressMinSize &&
            CompressibleType(out.contentType) && AcceptsDeflate(request)) {
            out.body = RawDeflate(out.body);
            response.set(http::field::content_encoding, "deflate");
        }
        response.body() = std::move(out.body);
        response.keep_alive(request.keep_alive());
        FinishPayload(response, request.method() == http::verb::head);
        return response;
    }

    bool InPrefixes(std::string_view target) const {
        const std::string_view path = PathOf(target);
        return std::any_of(server_.options.prefixes.begin(), server_.options.prefixes.end(),
                           [path](const std::string& prefix) { return UnderPrefix(path, prefix); });
    }

    static void Identify(Response& response) {
        response.set(http::field::server, HttpServer::Identification());
        response.set("X-Powered-By", HttpServer::Identification());
        response.set(http::field::accept_encoding, "deflate");
    }

    // The length of the body; a reply to HEAD announces it and leaves the body out.
    static void FinishPayload(Response& response, bool head) {
        response.content_length(response.body().size());
        if (head)
            response.body().clear();
    }

    static Response LayerAnswer(http::status status, unsigned version) {
        Response response{status, version};
        Identify(response);
        response.set(http::field::content_type, "text/plain; charset=UTF-8");
        response.body() = std::to_string(static_cast<unsigned>(status)) + " " +
                          std::string(http::obsolete_reason(status));
        response.keep_alive(false);
        FinishPayload(response, false);
        return response;
    }

    void AnswerByLayer(http::status status, unsigned version) {
        Write(LayerAnswer(status, version));
    }

    void Write(Response response) {
        if (server_.stopping)
            return Close();
        response_ = std::move(response);
        stream_.expires_after(server_.options.writeTimeout);
        http::async_write(stream_, *response_,
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec)
                                  return self->Close();
                              const bool keepAlive = self->response_->keep_alive();
                              self->EndRequest();
                              if (!keepAlive)
                                  return self->Linger();
                              self->ReadHeader();
                          });
    }

    // Ends the connection after its last answer without losing that answer: closing with
    // unread bytes (the rest of a refused body) would reset the connection, and a reset can
    // destroy the answer before the client has read it. So the sending side is shut, and what
    // still arrives is read and dropped until the client closes or kLingerTime has passed.
    void Linger() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(kLingerTime);
        Discard();
    }

    void Discard() {
        stream_.async_read_some(buffer_.prepare(kDiscardChunk),
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    if (ec)
                                        return self->Close();
                                    self->Discard();
                                });
    }

    // Frees what the request and its response held and gives their bytes back.
    void EndRequest() {
        response_.reset();
        parser_.reset();
        buffer_.shrink_to_fit();
        server_.bodies.Give(std::exchange(bodyBytes_, 0));
    }

    void Close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    const ServerSettings& server_;
    const size_t shard_;  // the connection's loop among the server's
    const EventLoops::Residence residence_;
    const net::io_context::executor_type loop_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<Response> response_;
    size_t bodyBytes_ = 0;  // taken from the server's budget for the request being served
    // On the connection's loop: the header waits so far, and whether one is under way.
    uint64_t waits_ = 0;
    bool waitingForHeader_ = false;
    // Guarded by the lock of its loop's waiting connections: its place among them.
    std::optional<Connections::Place> waitEntry_;
};

Connections::Shard& Connections::ShardOf(const Session& session) {
    return shards_[session.shard_];
}

void Connections::Closed(Session& session) {
    --open_;
    Shard& shard = ShardOf(session);
    std::lock_guard guard(shard.lock);
    Unlist(shard, session);
}

void Connections::Waiting(const std::shared_ptr<Session>& session, uint64_t wait) {
    Shard& shard = ShardOf(*session);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(shard.lock);
    Unlist(shard, *session);
    session->waitEntry_ = shard.waiting.insert(shard.waiting.end(), Entry{session, wait, now});
}

void Connections::NotWaiting(Session& session) {
    Shard& shard = ShardOf(session);
    std::lock_guard guard(shard.lock);
    Unlist(shard, session);
}

void Connections::Unlist(Shard& shard, Session& session) {
    if (session.waitEntry_) {
        shard.waiting.erase(*session.waitEntry_);
        session.waitEntry_.reset();
    }
}

std::shared_ptr<Session> Connections::LongestWaiting(Shard& shard, const Entry** entry) {
    for (const Entry& candidate : shard.waiting) {
        if (std::shared_ptr<Session> session = candidate.session.lock()) {
            *entry = &candidate;
            return session;
        }
    }
    return nullptr;
}

bool Connections::CloseLongestWaiting() {
    Shard* oldest = nullptr;
    std::chrono::steady_clock::time_point oldestSince{};
    for (Shard& shard : shards_) {
        std::lock_guard guard(shard.lock);
        const Entry* entry = nullptr;
        if (LongestWaiting(shard, &entry) && (oldest == nullptr || entry->since < oldestSince)) {
            oldest = &shard;
            oldestSince = entry->since;
        }
    }
    if (oldest == nullptr)
        return false;
    std::shared_ptr<Session> session;
    uint64_t wait = 0;
    {
        std::lock_guard guard(oldest->lock);
        const Entry* entry = nullptr;
        session = LongestWaiting(*oldest, &entry);
        if (!session)
            return false;
        wait = entry->wait;
        Unlist(*oldest, *session);
    }
    session->CloseWaiting(wait);
    return true;
}

}  // namespace

HttpServer::Impl::Impl(HttpServerOptions o, HttpRequestHandler h)
    : threadCount(HttpRequestThreadCount(o.additionalThreads)),
      settings{std::move(o), std::move(h), {}, Connections(EventLoops::LoopCount(threadCount))},
      loops(threadCount) {
    KeepLargeBlocksApart();
    if (!settings.options.onListenFailure) {
        Listen();
        Accept();
    } else if (TryListen()) {
        Accept();
    } else {
        RetryListen();
    }
    loops.Start();
}

void HttpServer::Impl::Listen() {
    const HttpServerOptions& options = settings.options;
    try {
        if (!options.address.empty()) {
            Bind(tcp::endpoint(net::ip::make_address(options.address), options.port));
        } else {
            try {
                Bind(tcp::endpoint(net::ip::address_v6::any(), options.port));
            } catch (const boost::system::system_error&) {
                // No IPv6 here: every IPv4 address instead.
                beast::error_code ignored;
                acceptor.close(ignored);
                Bind(tcp::endpoint(net::ip::address_v4::any(), options.port));
            }
        }
        port = acceptor.local_endpoint().port();
    } catch (const boost::system::system_error& e) {
        beast::error_code ignored;
        acceptor.close(ignored);
        throw std::system_error(
            std::error_code(e.code().value(), std::system_category()),
            "HTTP server cannot listen on port " + std::to_string(options.port));
    }
}

// False after reporting a failure that differs from the last one reported.
bool HttpServer::Impl::TryListen() {
    try {
        Listen();
        return true;
    } catch (const std::system_error& e) {
        if (e.code() != lastListenFailure) {
            lastListenFailure = e.code();
            settings.options.onListenFailure(e);
        }
        return false;
    }
}

void HttpServer::Impl::RetryListen() {
    listenRetry.expires_after(settings.options.listenRetry);
    listenRetry.async_wait([this](beast::error_code ec) {
        if (ec)
            return;
        if (TryListen())
            Accept();
        else
            RetryListen();
    });
}

void HttpServer::Impl::Bind(const tcp::endpoint& endpoint) {
    acceptor.open(endpoint.protocol());
    KeepFromChildren(acceptor.native_handle());
    if (endpoint.address().is_v6())
        acceptor.set_option(net::ip::v6_only(false));
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(net::socket_base::max_listen_connections);
}

void HttpServer::Impl::Accept() {
    EventLoops::Loop& loop = loops.Next();
    acceptor.async_accept(loop.context, [this, &loop](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted)
            return;
        if (ec) {
            // Out of descriptors, for one: try again a little later rather than spin, sooner
            // when an idle connection is giving its descriptor back.
            const bool outOfDescriptors = ec == net::error::no_descriptors || ec.value() == ENFILE;
            return AcceptAfter(outOfDescriptors && settings.connections.CloseLongestWaiting()
                                   ? kDescriptorFreedPause
                                   : kAcceptRetryPause);
        }
        try {
            KeepFromChildren(socket.native_handle());
            std::make_shared<Session>(settings, std::move(socket), loop)->Start();
        } catch (const std::exception&) {
            // The connection is dropped; the server goes on accepting.
        }
        // The connection closed near the limit is closed by its own loop: the next client waits
        // for that, so that a flood of clients does not take the process's last descriptors.
        if (NearDescriptorLimit(settings.connections.Open()) &&
            settings.connections.CloseLongestWaiting())
            return AcceptAfter(kDescriptorFreedPause);
        Accept();
    });
}

void HttpServer::Impl::AcceptAfter(std::chrono::milliseconds pause) {
    acceptRetry.expires_after(pause);
    acceptRetry.async_wait([this](beast::error_code ec) {
        if (!ec)
            Accept();
    });
}

void HttpServer::Impl::Stop() {
    settings.stopping = true;
    loops.Stop();
}

HttpServer::HttpServer(HttpServerOptions options, HttpRequestHandler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

HttpServer::~HttpServer() = default;

uint16_t HttpServer::Port() const {
    return impl_->port.load();
}

int HttpServer::ThreadCount() const {
    return impl_->threadCount;
}

}  // namespace plat
