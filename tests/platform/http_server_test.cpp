/*
 * Tests plat::HttpServer over loopback sockets: prefix routing, the headers on every answer,
 * deflate of responses and requests, size limits and their status codes, keep-alive, 100-continue,
 * handler exceptions, binding failures and the request thread pool. Each test builds a server from
 * LoopbackOptions and a handler, then talks to server.Port() through HttpExchange, which makes one
 * request per connection, or through HttpTestConnection, which carries several requests on one
 * connection. Gate lets the thread tests decide when handlers finish, and HoldIdleClients fills
 * the descriptor table from a separate process.
 */
#include "platform/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/raw_deflate.h"
#include "platform/tcp_socket.h"
#include "tests/platform/http_test_client.h"
#include "tests/support/sandbox.h"

namespace {

using namespace std::chrono_literals;
using plat::HttpServer;
using plat::HttpServerOptions;
using plat::HttpServerRequest;
using plat::HttpServerResponse;
using testing_support::HttpExchange;
using testing_support::HttpReply;
using testing_support::HttpTestConnection;
using testing_support::RawRequest;
using SteadyClock = std::chrono::steady_clock;

// The port is left at its default, so every test reads the bound port back from Port() instead of
// choosing one.
HttpServerOptions LoopbackOptions() {
    HttpServerOptions options;
    options.address = "127.0.0.1";
    options.prefixes = {"/root/", "/jfserver/"};
    options.compressMinSize = 1024;
    return options;
}

// Answers "METHOD URL|BODY" as plain text.
int Echo(const HttpServerRequest& request, HttpServerResponse& response) {
    // For example, a PUT to /root/ with body "b" answers "PUT /root/|b", so a test can see exactly
    // what reached the handler.
    response.body = request.method + " " + request.url + "|" + request.body;
    return 200;
}

// The cases show the matching rule: the prefix matches case-insensitively, and its trailing slash
// is optional, but the next character must end the path or start a query, so "/rootx" gets 404.
// Absolute-form targets are matched by their path, and the handler gets the target unchanged.
TEST(HttpServerTest, OnlyTargetsUnderAPrefixReachTheHandlerWhichSeesTheTargetAsSent) {
    HttpServer server(LoopbackOptions(), Echo);
    const struct {
        std::string target;
        int status;
    } cases[] = {
        {"/root/", 200},
        {"/root", 200},
        {"/ROOT/a?b=1", 200},
        {"/Root?x", 200},
        {"/jfserver", 200},
        {"/jfserver/x/y", 200},
        {"/rootx", 404},
        {"/jfserverx", 404},
        {"/", 404},
        {"/other/root/", 404},
        {"*", 404},
        {"http://pc1:8001/root/", 200},
        {"http://pc1:8001/other", 404},
    };
    for (const auto& c : cases) {
        const HttpReply reply = HttpExchange(server.Port(), RawRequest("PUT", c.target, "b"));
        ASSERT_TRUE(reply.received) << c.target;
        EXPECT_EQ(reply.status, c.status) << c.target;
        if (c.status == 200) {
            EXPECT_EQ(reply.body, "PUT " + c.target + "|b");
        }
    }
}

TEST(HttpServerTest, EveryAnswerIdentifiesTheServerAndAdvertisesDeflate) {
    // The handler's headers are given without a trailing CRLF, and the body is left empty; the
    // server must still answer with Content-Length 0 and no Content-Type.
    HttpServer server(LoopbackOptions(), [](const HttpServerRequest&, HttpServerResponse& out) {
        out.headers = "Access-Control-Allow-Origin:*\r\nX-One: 1";
        return 504;
    });
    const HttpReply handled = HttpExchange(server.Port(), RawRequest("GET", "/root/"));
    const HttpReply outside = HttpExchange(server.Port(), RawRequest("GET", "/elsewhere"));
    EXPECT_EQ(handled.status, 504);
    EXPECT_EQ(handled.Header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(handled.Header("X-One"), "1");
    EXPECT_FALSE(handled.Has("Content-Type"));
    EXPECT_EQ(handled.Header("Content-Length"), "0");
    EXPECT_EQ(outside.status, 404);
    for (const HttpReply& reply : {handled, outside}) {
        EXPECT_EQ(reply.Header("Accept-Encoding"), "deflate");
        EXPECT_EQ(reply.Header("Server"), HttpServer::Identification());
        EXPECT_EQ(reply.Header("X-Powered-By"), HttpServer::Identification());
    }
    // The 404 for a target outside the prefixes never runs the handler, so none of its headers
    // appear.
    EXPECT_FALSE(outside.Has("Access-Control-Allow-Origin"));
}

TEST(HttpServerTest, ResponsesAreDeflatedOnlyByTheRule) {
    std::string type;
    size_t size = 0;
    // type and size are captured by reference, so each case below reconfigures the handler before
    // it sends its request.
    HttpServer server(LoopbackOptions(), [&](const HttpServerRequest&, HttpServerResponse& out) {
        out.contentType = type;
        // The body repeats "abcdefg" up to exactly size bytes (size 3 gives "abc"), which makes it
        // compressible.
        for (size_t i = 0; out.body.size() < size; ++i)
            out.body += static_cast<char>('a' + i % 7);
        return 200;
    });
    // The rule, as the cases fix it: the threshold of 1024 bytes is inclusive, the token "deflate"
    // must match exactly, and surrounding whitespace or parameters are ignored, including q=0.
    // Text, JavaScript, XML, SVG and icon types are compressed in any letter case, while PNG,
    // octet-stream and an empty type are not.
    const struct {
        std::string accept, type;
        size_t size;
        bool deflated;
    } cases[] = {
        {"gzip, deflate", "application/json; charset=UTF-8", 1024, true},
        {"gzip, deflate", "application/json; charset=UTF-8", 1023, false},
        {"gzip", "application/json", 5000, false},
        {"Deflate", "application/json", 5000, false},
        {"deflate;q=0", "application/json", 5000, true},
        {"  gzip ,\tdeflate ; q=1", "text/plain", 5000, true},
        {"deflated", "text/plain", 5000, false},
        {"", "text/plain", 5000, false},
        {"deflate", "TEXT/html", 5000, true},
        {"deflate", "Application/JavaScript", 5000, true},
        {"deflate", "application/xml", 5000, true},
        {"deflate", "image/svg+xml", 5000, true},
        {"deflate", "image/x-icon", 5000, true},
        {"deflate", "image/png", 5000, false},
        {"deflate", "application/octet-stream", 5000, false},
        {"deflate", "", 5000, false},
    };
    for (const auto& c : cases) {
        type = c.type;
        size = c.size;
        // An empty accept value means the request carries no Accept-Encoding line at all.
        const std::string accept = c.accept.empty() ? "" : "Accept-Encoding: " + c.accept + "\r\n";
        const HttpReply reply =
            HttpExchange(server.Port(), RawRequest("GET", "/root/", "", accept));
        const std::string what = c.accept + " / " + c.type + " / " + std::to_string(c.size);
        ASSERT_TRUE(reply.received) << what;
        EXPECT_EQ(reply.Header("Content-Encoding"), c.deflated ? "deflate" : "") << what;
        std::string body = reply.body;
        if (c.deflated) {
            plat::InflateFailure failure{};
            // The body is raw deflate with no zlib header, and the output is capped at 1 MiB. If
            // it fails to inflate, the placeholder text makes the size check below fail.
            body = plat::RawInflate(reply.body, 1 << 20, failure).value_or("(no raw deflate)");
            EXPECT_LT(reply.body.size(), c.size) << what;
        }
        EXPECT_EQ(body.size(), c.size) << what;
    }
}

TEST(HttpServerTest, DeflatedRequestBodiesAreInflatedWithinTheBodyLimit) {
    HttpServer server(LoopbackOptions(), Echo);
    const std::string plain = R"({"Cmd":1})";
    const auto post = [&](const std::string& body, const std::string& coding) {
        return HttpExchange(server.Port(), RawRequest("POST", "/root/", body,
                                                      "Content-Encoding: " + coding + "\r\n"));
    };
    // A request body with Content-Encoding deflate is inflated before the handler sees it; the
    // answer after the "POST /root/|" prefix is the plain JSON.
    EXPECT_EQ(post(plat::RawDeflate(plain), "deflate").body, "POST /root/|" + plain);
    // Only the exact coding name counts; anything else reaches the handler as it came.
    EXPECT_EQ(post(plat::RawDeflate(plain), "Deflate").body,
              "POST /root/|" + plat::RawDeflate(plain));
    // Data that is not deflate, and a stream cut off after 4 bytes, are both refused with 400.
    EXPECT_EQ(post("not deflate data", "deflate").status, 400);
    EXPECT_EQ(post(plat::RawDeflate(plain).substr(0, 4), "deflate").status, 400);

    // A small body that inflates beyond the limit stops there.
    const std::string bomb = plat::RawDeflate(std::string(plat::kHttpMaxBodyBytes + 1, '\0'));
    ASSERT_LT(bomb.size(), 64u * 1024);
    const auto started = SteadyClock::now();
    EXPECT_EQ(post(bomb, "deflate").status, 413);
    EXPECT_LT(SteadyClock::now() - started, 5s);
    const HttpReply atLimit =
        post(plat::RawDeflate(std::string(plat::kHttpMaxBodyBytes, 'x')), "deflate");
    EXPECT_EQ(atLimit.status, 200);
    // 12 bytes of echo prefix plus the full limit.
    EXPECT_EQ(atLimit.body.size(), std::string("POST /root/|").size() + plat::kHttpMaxBodyBytes);
}

TEST(HttpServerTest, OversizedOrUnreadableRequestsGetTheLayersAnswerAndTheConnectionEnds) {
    HttpServer server(LoopbackOptions(), Echo);
    const struct {
        std::string request;
        int status;
    } cases[] = {
        // The announced length alone is refused, before any of the body arrives.
        {"POST /root/ HTTP/1.1\r\nHost: h\r\nContent-Length: " +
             std::to_string(plat::kHttpMaxBodyBytes + 1) + "\r\n\r\n",
         413},
        {"GET /root/ HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(plat::kHttpMaxHeaderBytes, 'a') +
             "\r\n\r\n",
         431},
        {"GET /root/ HTTP/1.1\r\nHost: h\r\nContent-Length: zz\r\n\r\n", 400},
        {"NOT HTTP AT ALL\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        HttpTestConnection connection(server.Port());
        connection.Send(c.request);
        const HttpReply reply = connection.Read();
        ASSERT_TRUE(reply.received) << c.status;
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.Header("Accept-Encoding"), "deflate");
        EXPECT_TRUE(connection.ClosedByServer(2000)) << c.status;
    }
    // After those refusals, a fresh connection with a body below the limit is handled normally.
    const HttpReply limit =
        HttpExchange(server.Port(),
                     RawRequest("POST", "/root/", std::string(plat::kHttpMaxBodyBytes - 12, 'b')));
    EXPECT_EQ(limit.status, 200);
}

TEST(HttpServerTest, ConnectionsAreKeptAliveAsTheClientAsks) {
    HttpServer server(LoopbackOptions(), Echo);
    HttpTestConnection kept(server.Port());
    // Two requests sent in one write are both answered, in order, on the same connection.
    kept.Send(RawRequest("POST", "/root/", "one") + RawRequest("POST", "/root/", "two"));
    EXPECT_EQ(kept.Read().body, "POST /root/|one");
    EXPECT_EQ(kept.Read().body, "POST /root/|two");
    // Connection: close makes the server end the connection after this answer.
    kept.Send(RawRequest("POST", "/root/", "three", "Connection: close\r\n"));
    EXPECT_EQ(kept.Read().body, "POST /root/|three");
    EXPECT_TRUE(kept.ClosedByServer(2000));

    HttpTestConnection old(server.Port());
    // An HTTP/1.0 request with no keep-alive header gets its answer, and then the connection is
    // closed.
    old.Send("GET /root/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(old.Read().status, 200);
    EXPECT_TRUE(old.ClosedByServer(2000));
}

TEST(HttpServerTest, AClientThatExpectsContinueGetsItBeforeSendingTheBody) {
    HttpServer server(LoopbackOptions(), Echo);
    HttpTestConnection connection(server.Port());
    connection.Send(
        "POST /root/ HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
        "Content-Length: 4\r\n\r\n");
    // The interim 100 arrives as a reply of its own before any of the body is sent; the final
    // answer follows once the four bytes arrive.
    EXPECT_EQ(connection.Read().status, 100);
    connection.Send("body");
    EXPECT_EQ(connection.Read().body, "POST /root/|body");
}

TEST(HttpServerTest, AHandlerThatThrowsGetsTheLayersAnswerAndTheServerGoesOn) {
    // Both a std::exception and a thrown int must become 500. The third request shows that the
    // handler's failures do not stop the server.
    HttpServer server(LoopbackOptions(), [](const HttpServerRequest& in, HttpServerResponse& out) {
        if (in.body == "throw")
            throw std::runtime_error("handler failed");
        if (in.body == "throw int")
            throw 7;
        return Echo(in, out);
    });
    EXPECT_EQ(HttpExchange(server.Port(), RawRequest("POST", "/root/", "throw")).status, 500);
    EXPECT_EQ(HttpExchange(server.Port(), RawRequest("POST", "/root/", "throw int")).status, 500);
    EXPECT_EQ(HttpExchange(server.Port(), RawRequest("POST", "/root/", "ok")).body,
              "POST /root/|ok");
}

TEST(HttpServerTest, APortInUseOrABadAddressFailsTheConstruction) {
    HttpServer first(LoopbackOptions(), Echo);
    HttpServerOptions same = LoopbackOptions();
    same.port = first.Port();
    // A second server on the same loopback port fails to bind.
    EXPECT_THROW(HttpServer(same, Echo), std::system_error);
    same.address = "";  // every address, the loopback one in use among them
    EXPECT_THROW(HttpServer(same, Echo), std::system_error);
    HttpServerOptions bad = LoopbackOptions();
    bad.address = "not an address";
    // An address that does not parse fails the construction with the same exception type.
    EXPECT_THROW(HttpServer(bad, Echo), std::system_error);
}

TEST(HttpServerTest, AProcessStartedMeanwhileDoesNotKeepThePort) {
    auto server = std::make_unique<HttpServer>(LoopbackOptions(), Echo);
    const uint16_t port = server->Port();
    char sleep[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep, seconds, nullptr};
    pid_t child = 0;
    // posix_spawnp starts a child that lives for 30 seconds; the checks below need it alive while
    // the port is rebound.
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    // Until its exec, a child started by fork holds copies of every descriptor.
    EXPECT_TRUE(testing_support::WaitFor([child] {
        std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
        std::string name;
        return std::getline(comm, name) && name == "sleep";
    }));
    server.reset();
    HttpServerOptions same = LoopbackOptions();
    same.port = port;
    // Rebinding the port can succeed only if the sleep process holds no copy of the old listening
    // socket.
    EXPECT_NO_THROW(HttpServer(same, Echo));
    // The child is killed and reaped, so no process outlives the test.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(HttpServerTest, EveryAddressIncludesTheLoopbackOne) {
    HttpServerOptions options = LoopbackOptions();
    options.address = "";
    HttpServer server(options, Echo);
    // With the empty address, the server is still reached through 127.0.0.1.
    EXPECT_EQ(HttpExchange(server.Port(), RawRequest("POST", "/root/", "x")).body, "POST /root/|x");
}

TEST(HttpServerTest, ThePoolHasOneThreadAndTheAdditionalOnesUpTo256) {
    // The count is 1 + clamp(additional, 0, 256): 16 gives 17, 400 gives 257, and -4 gives 1.
    EXPECT_EQ(plat::HttpRequestThreadCount(16), 17);
    EXPECT_EQ(plat::HttpRequestThreadCount(256), 257);
    EXPECT_EQ(plat::HttpRequestThreadCount(400), 257);
    EXPECT_EQ(plat::HttpRequestThreadCount(0), 1);
    EXPECT_EQ(plat::HttpRequestThreadCount(-4), 1);
    HttpServerOptions options = LoopbackOptions();
    options.additionalThreads = 400;
    HttpServer server(options, Echo);
    EXPECT_EQ(server.ThreadCount(), 257);
}

// ---- Threads: several requests at once, slow clients, stopping while busy ----

// A handler that holds each request until released, counting those inside.
class Gate {
  public:
    // Counts itself in, wakes any WaitInside, and blocks until Open. The 10 s cap keeps a test
    // that never opens from hanging forever; after that, it counts itself out and echoes the
    // request.
    int Hold(const HttpServerRequest& in, HttpServerResponse& out) {
        std::unique_lock lock(lock_);
        ++inside_;
        changed_.notify_all();
        changed_.wait_for(lock, 10s, [this] { return open_; });
        --inside_;
        return Echo(in, out);
    }
    // Waits until exactly count handlers are inside at the same moment, and returns false on
    // timeout.
    bool WaitInside(int count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(lock_);
        return changed_.wait_for(lock, timeout, [&] { return inside_ == count; });
    }
    // The gate is never closed again, so every later Hold passes straight through.
    void Open() {
        std::lock_guard lock(lock_);
        open_ = true;
        changed_.notify_all();
    }
    int Inside() {
        std::lock_guard lock(lock_);
        return inside_;
    }

  private:
    // lock_ guards both inside_ and open_; changed_ is signalled whenever either one changes.
    std::mutex lock_;
    std::condition_variable changed_;
    int inside_ = 0;
    bool open_ = false;
};

TEST(HttpServerThreadedTest, EachRequestThreadHandlesOneRequestAtATime) {
    Gate gate;
    HttpServerOptions options = LoopbackOptions();
    // With 3 additional threads there are 4 request threads in all, so only four of the five
    // requests can be inside the handler at once.
    options.additionalThreads = 3;
    HttpServer server(options, [&](const auto& in, auto& out) { return gate.Hold(in, out); });
    std::vector<std::unique_ptr<HttpTestConnection>> clients;
    for (int i = 0; i < 5; ++i) {
        clients.push_back(std::make_unique<HttpTestConnection>(server.Port()));
        clients.back()->Send(RawRequest("POST", "/root/", std::to_string(i)));
    }
    ASSERT_TRUE(gate.WaitInside(4));
    // The pause gives a fifth handler time to enter if the pool wrongly let it in.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(gate.Inside(), 4);  // the fifth waits for a free thread
    gate.Open();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(clients[i]->Read().body, "POST /root/|" + std::to_string(i));
}

// Two request threads share one event loop: while one is blocked in the handler, the other
// serves every other connection, those opened before the block included; then both are busy.
TEST(HttpServerThreadedTest, ABlockedHandlerDoesNotHoldUpTheOtherConnections) {
    Gate gate;
    HttpServerOptions options = LoopbackOptions();
    // With one additional thread there are two request threads.
    options.additionalThreads = 1;
    HttpServer server(options, [&](const HttpServerRequest& in, HttpServerResponse& out) {
        return in.body == "hold" ? gate.Hold(in, out) : Echo(in, out);
    });
    // before is connected before the block, so it shows that a connection already open is still
    // served by the free thread.
    HttpTestConnection blocked(server.Port()), before(server.Port());
    blocked.Send(RawRequest("POST", "/root/", "hold"));
    ASSERT_TRUE(gate.WaitInside(1));
    for (int i = 0; i < 3; ++i) {
        before.Send(RawRequest("POST", "/root/", std::to_string(i)));
        EXPECT_EQ(before.Read().body, "POST /root/|" + std::to_string(i));
    }
    EXPECT_EQ(HttpExchange(server.Port(), RawRequest("POST", "/root/", "new")).body,
              "POST /root/|new");
    HttpTestConnection second(server.Port());
    // A second held request occupies the remaining thread; after Open, both answers arrive and
    // before still works.
    second.Send(RawRequest("POST", "/root/", "hold"));
    ASSERT_TRUE(gate.WaitInside(2));
    gate.Open();
    EXPECT_EQ(blocked.Read().body, "POST /root/|hold");
    EXPECT_EQ(second.Read().body, "POST /root/|hold");
    before.Send(RawRequest("POST", "/root/", "after"));
    EXPECT_EQ(before.Read().body, "POST /root/|after");
}

TEST(HttpServerThreadedTest, ASlowOrIdleClientHoldsNoThreadAndIsCutOffAfterTheReadTimeOut) {
    HttpServerOptions options = LoopbackOptions();
    // With a single thread, the full request below can be answered only if neither the half-sent
    // header nor the silent connection holds that thread.
    options.additionalThreads = 0;  // one request thread
    options.readTimeout = 300ms;
    HttpServer server(options, Echo);
    HttpTestConnection slow(server.Port());
    slow.Send("POST /root/ HTTP/1.1\r\nHost: h\r\nContent-Len");
    HttpTestConnection idle(server.Port());
    EXPECT_EQ(HttpExchange(server.Port(), RawRequest("POST", "/root/", "x")).body, "POST /root/|x");
    const auto started = SteadyClock::now();
    EXPECT_TRUE(slow.ClosedByServer(3000));
    EXPECT_TRUE(idle.ClosedByServer(3000));
    // Both are cut off about 300 ms after the read timeout starts, well under 2 s.
    EXPECT_LT(SteadyClock::now() - started, 2s);
}

TEST(HttpServerThreadedTest, DestroyWhileBusyWaitsOnlyForTheRequestsBeingHandled) {
    Gate gate;
    HttpServerOptions options = LoopbackOptions();
    // Two threads: both requests in handled are held in the gate, and the three in waiting queue
    // behind them.
    options.additionalThreads = 1;
    auto server = std::make_unique<HttpServer>(
        options, [&](const auto& in, auto& out) { return gate.Hold(in, out); });
    const uint16_t port = server->Port();
    std::vector<std::unique_ptr<HttpTestConnection>> handled, waiting;
    for (int i = 0; i < 2; ++i) {
        handled.push_back(std::make_unique<HttpTestConnection>(port));
        handled.back()->Send(RawRequest("POST", "/root/", "busy"));
    }
    ASSERT_TRUE(gate.WaitInside(2));
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<HttpTestConnection>(port));
        waiting.back()->Send(RawRequest("POST", "/root/", "queued"));
    }
    HttpTestConnection partial(port);
    partial.Send("POST /root/ HTTP/1.1\r\n");
    HttpTestConnection idle(port);

    std::thread opener([&] {
        std::this_thread::sleep_for(300ms);
        gate.Open();
    });
    const auto started = SteadyClock::now();
    // The destructor runs while the gate is shut, and the opener releases it after 300 ms.
    server.reset();
    const auto took = SteadyClock::now() - started;
    opener.join();
    // At least 250 ms shows that it waited for the held handlers. Under 5 s shows that it did not
    // wait for the queued requests, the partial header or the idle connection.
    EXPECT_GE(took, 250ms);  // the handlers ran to their end
    EXPECT_LT(took, 5s);
    // Nothing is answered any more, neither the handled requests nor the queued ones.
    for (auto* list : {&handled, &waiting}) {
        for (auto& client : *list)
            EXPECT_FALSE(client->Read().received);
    }
    EXPECT_TRUE(partial.ClosedByServer(1000));
    EXPECT_TRUE(idle.ClosedByServer(1000));
    plat::TcpSocket after;
    std::string refused;
    // After destruction, nothing listens on the port any more.
    EXPECT_FALSE(after.Connect("127.0.0.1", std::to_string(port), 500, refused));
}

TEST(HttpServerThreadedTest, ManyClientsAtOnceAllGetTheirOwnAnswers) {
    HttpServerOptions options = LoopbackOptions();
    options.additionalThreads = 4;
    HttpServer server(options, Echo);
    std::atomic<int> right{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
        // Each of the 8 clients makes 25 requests on its own connection, and each body names the
        // client and request. An answer that went to the wrong connection would not match, so
        // exactly 200 answers must be right.
        clients.emplace_back([&, c] {
            HttpTestConnection connection(server.Port());
            for (int i = 0; i < 25; ++i) {
                const std::string body = std::to_string(c) + "-" + std::to_string(i);
                connection.Send(RawRequest("POST", "/jfserver", body));
                if (connection.Read().body == "POST /jfserver|" + body)
                    ++right;
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(right, 200);
}

// The handler of the memory tests: answers the body's length, so that only the bodies are large.
int BodyLength(const HttpServerRequest& in, HttpServerResponse& out) {
    // For example, "warm" gets the answer "4".
    out.body = std::to_string(in.body.size());
    return 200;
}

TEST(HttpServerThreadedTest, BodiesBeyondTheBoundInFlightAreRefusedWith503BeforeTheyArrive) {
    HttpServerOptions options = LoopbackOptions();
    options.additionalThreads = 2;
    HttpServer server(options, BodyLength);
    // The server has counted a body once it asks for it.
    const auto announce = [&](HttpTestConnection& connection, size_t length) {
        connection.Send(
            "POST /root/ HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
            "Content-Length: " +
            std::to_string(length) + "\r\n\r\n");
        return connection.Read().status;
    };
    // Large bodies on their way, together at the bound.
    std::vector<std::unique_ptr<HttpTestConnection>> large;
    // kHttpMaxBodiesInFlight / kHttpMaxBodyBytes bodies are announced at the full size. After its
    // 100, each sends one byte, so its body stays in progress and keeps counting.
    for (size_t i = 0; i < plat::kHttpMaxBodiesInFlight / plat::kHttpMaxBodyBytes; ++i) {
        large.push_back(std::make_unique<HttpTestConnection>(server.Port()));
        ASSERT_EQ(announce(*large.back(), plat::kHttpMaxBodyBytes), 100);
        large.back()->Send("x");
    }
    // One more, however small, is refused as soon as its header is read.
    HttpTestConnection beyond(server.Port());
    // A 1-byte body is over the bound too, because the total already counted is at the limit.
    EXPECT_EQ(announce(beyond, 1), 503);
    EXPECT_TRUE(beyond.ClosedByServer(2000));
    // Also to a client that sends its body along without waiting: it still reads the answer.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(
            HttpExchange(server.Port(), RawRequest("POST", "/root/", std::string(1 << 20, 'z')))
                .status,
            503)
            << i;

    // A body that has been served makes room again.
    large[0]->Send(std::string(plat::kHttpMaxBodyBytes - 1, 'x'));
    EXPECT_EQ(large[0]->Read().body, std::to_string(plat::kHttpMaxBodyBytes));
    EXPECT_EQ(HttpExchange(server.Port(), RawRequest("POST", "/root/", "y")).body, "1");
}

// Connects `count` clients to the port that the parent writes to `in`, reports on `out` once
// they are connected and holds them, idle, until it is killed. Runs in a child of its own, so
// that its descriptors do not count against the test process's limit.
[[noreturn]] void HoldIdleClients(int in, int out, int count) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that failed early
    // The child inherits the parent's lowered soft limit of 256. Raising it to the hard limit lets
    // the child open kLowLimit + 50 sockets.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    uint16_t port = 0;
    // Blocks until the parent has a server and sends its port.
    if (read(in, &port, sizeof port) != sizeof port)
        _exit(1);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        // On any failed socket or connect, the child exits without sending the ready byte, so the
        // parent's poll times out.
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            _exit(1);
    }
    const char ready = 'y';
    (void)!write(out, &ready, 1);
    // The sockets are never closed; they stay connected until the parent's SIGKILL.
    for (;;)
        pause();
}

TEST(HttpServerThreadedTest, NewClientsAreServedWhileIdleConnectionsFillTheDescriptorLimit) {
    constexpr rlim_t kLowLimit = 256;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    const rlimit low{kLowLimit, saved.rlim_max};
    // Only the soft limit is lowered, to 256; the hard limit is kept, so the child can raise its
    // own limit again.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // The later tests of this process get their limit back however this one ends.
    const std::unique_ptr<rlimit, void (*)(rlimit*)> restore(
        &saved, [](rlimit* limit) { setrlimit(RLIMIT_NOFILE, limit); });
    // toChild carries the port to the child, and fromChild carries its one ready byte back.
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    // Forked before the server's threads exist.
    const pid_t child = fork();
    if (child == 0)
        HoldIdleClients(toChild[0], fromChild[1], kLowLimit + 50);
    // Each side closes the pipe ends it does not use.
    close(toChild[0]);
    close(fromChild[1]);
    // The test's own client has its descriptor before the idle ones arrive.
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);

    HttpServerOptions options = LoopbackOptions();
    options.additionalThreads = 1;
    HttpServer server(options, Echo);
    const uint16_t port = server.Port();
    // The server exists by now, so its port can be sent to the child, which then opens 306 idle
    // connections. That is more than this process's limit of 256, so the idle connections fill the
    // server's descriptor table.
    ASSERT_EQ(write(toChild[1], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    pollfd ready{fromChild[0], POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 10000), 1) << "the idle clients did not get connected";

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = RawRequest("POST", "/root/", "new", "Connection: close\r\n");
    ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    std::string reply;
    pollfd readable{client, POLLIN, 0};
    char buffer[4096];
    // Reads until the server closes the connection, as Connection: close asks, or until 5 s pass
    // with nothing to read.
    while (poll(&readable, 1, 5000) == 1) {
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
    EXPECT_TRUE(reply.ends_with("POST /root/|new")) << reply;

    close(client);
    // The child is killed and reaped, and the remaining pipe ends are closed.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(toChild[1]);
    close(fromChild[0]);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// What the allocator holds from the system: its heaps and its blocks mapped on their own.
size_t AllocatorHeldBytes() {
    const struct mallinfo2 info = mallinfo2();
    // In glibc, arena is the space of the heaps and hblkhd the space of separately mapped blocks,
    // so their sum is what the allocator holds from the system.
    return info.arena + info.hblkhd;
}
#endif

TEST(HttpServerThreadedTest, TheMemoryOfABurstOfLargeBodiesGoesBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocators keep freed memory by design";
#else
    HttpServerOptions options = LoopbackOptions();
    options.additionalThreads = 3;
    HttpServer server(options, BodyLength);
    const std::string request =
        RawRequest("POST", "/root/", std::string(plat::kHttpMaxBodyBytes, 'b'));
    // One small request first, so that the server's one-time allocations are counted in the
    // baseline.
    EXPECT_EQ(HttpExchange(server.Port(), RawRequest("POST", "/root/", "warm")).body, "4");
    const size_t before = AllocatorHeldBytes();
    // Two at a time: a round's bodies may still count while the next round's arrive.
    constexpr int kRounds = 4;
    std::atomic<int> served{0};
    // Four rounds of two concurrent bodies at the full limit; all 8 must be answered with that
    // length.
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> clients;
        for (int i = 0; i < 2; ++i) {
            clients.emplace_back([&] {
                if (HttpExchange(server.Port(), request).body ==
                    std::to_string(plat::kHttpMaxBodyBytes))
                    ++served;
            });
        }
        for (std::thread& client : clients)
            client.join();
    }
    EXPECT_EQ(served, 2 * kRounds);
    // Within 4 MiB of the baseline counts as returned. WaitFor polls, because freeing after the
    // answers may lag.
    constexpr size_t kSlack = 4 << 20;
    EXPECT_TRUE(testing_support::WaitFor([&] { return AllocatorHeldBytes() < before + kSlack; }))
        << "held: " << (AllocatorHeldBytes() >> 20) << " MiB, before the burst: " << (before >> 20)
        << " MiB";
#endif
}

}  // namespace
