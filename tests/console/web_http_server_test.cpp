/*
 * Tests the command HTTP server. It reads its port from SetConfig.ini, answers JSON commands under
 * "/root" from the logged-in account, logs each root body, and relays bodies under "/jfserver" to
 * the billing server. WebHttpServerTest writes the settings and builds the server with an
 * environment whose relay posts to a local Upstream, then sends raw requests and checks replies,
 * headers and log entries. Upstream records each request under its own mutex and answers with a
 * status, body and delay the test sets. SetUp and TearDown clear the global account and billing
 * host, so no test sees another's state. The threaded tests cover account changes during
 * concurrent queries, and destruction while a relay is in flight.
 */
#include "console/core/web_http_server.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/http_client.h"
#include "console/core/login_account.h"
#include "platform/ansi_codec.h"
#include "platform/http_server.h"
#include "platform/raw_deflate.h"
#include "tests/platform/http_test_client.h"
#include "tests/support/log_echo.h"
#include "tests/support/sandbox.h"
#include "tests/support/scripted_http_server.h"

namespace {

using namespace std::chrono_literals;
using common::LogType;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::HttpExchange;
using testing_support::HttpReply;
using testing_support::HttpTestConnection;
using testing_support::LogEntry;
using testing_support::RawRequest;
using SteadyClock = std::chrono::steady_clock;

constexpr plat::WindowHandle kMainWindow = 0x3a00001;
constexpr char kJsonType[] = "application/json; charset=UTF-8";
constexpr char kTextType[] = "text/plain; charset=UTF-8";
// Answer for a command number the handler does not know, or for a JSON body without a usable Cmd.
constexpr char kNoCommand[] = R"({"Result":-1,"aInfo":"没有此命令"})";
// Start of the 504 text reply for a root body that does not parse; the raw body follows it.
constexpr char kNoJsonFailure[] = "JsonBodyError: the request body is no JSON text\r\n";

// The billing server's HTTP service: records what reaches "/merxa" and answers as told.
class Upstream {
  public:
    // server_ is constructed last in member order, so the mutex, reply fields and request list
    // exist before any request can reach Answer.
    Upstream()
        : server_(Options(), [this](const plat::HttpServerRequest& in,
                                    plat::HttpServerResponse& out) { return Answer(in, out); }) {}

    // Decimal text, the form the fixture's relay passes to SendToHttpServer.
    std::string Port() const { return std::to_string(server_.Port()); }
    // Applies to the requests that follow; a delay holds the handler thread before it returns,
    // which keeps a relay in flight.
    void Reply(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
        std::lock_guard lock(lock_);
        status_ = status;
        body_ = std::move(body);
        delay_ = delay;
    }
    // Returns a copy taken under the lock, so a test can poll it while handler threads append.
    std::vector<plat::HttpServerRequest> Requests() {
        std::lock_guard lock(lock_);
        return requests_;
    }

  private:
    // Binds loopback only and serves the prefix the fixture's relay posts to.
    static plat::HttpServerOptions Options() {
        plat::HttpServerOptions options;
        options.address = "127.0.0.1";
        options.prefixes = {"/merxa/"};
        return options;
    }
    // Records the request and copies the reply settings under the lock, then sleeps outside it, so
    // a delayed answer never blocks Reply or Requests on the test thread.
    int Answer(const plat::HttpServerRequest& in, plat::HttpServerResponse& out) {
        std::chrono::milliseconds delay;
        int status;
        {
            std::lock_guard lock(lock_);
            requests_.push_back(in);
            out.body = body_;
            delay = delay_;
            status = status_;
        }
        std::this_thread::sleep_for(delay);
        return status;
    }

    std::mutex lock_;
    int status_ = 200;
    std::string body_;
    std::chrono::milliseconds delay_{0};
    std::vector<plat::HttpServerRequest> requests_;
    plat::HttpServer server_;  // last: stops before what its handler uses goes
};

class WebHttpServerTest : public testing_support::SandboxLogTest {
  protected:
    // Both values are process-wide: an empty account makes command 1 answer Result -1, and an
    // empty host keeps the relay from sending unless a test sets one.
    void SetUp() override {
        SandboxLogTest::SetUp();
        console::SetLoginWbAcc("");
        common::SetHttpServerIp("");
    }
    // The fixture's server goes first, then any global instance left by CreateWebHttpServer, and
    // only then are the globals cleared as in SetUp.
    void TearDown() override {
        server_.reset();
        console::FreeWebHttpServer();
        console::SetLoginWbAcc("");
        common::SetHttpServerIp("");
        SandboxLogTest::TearDown();
    }

    void WriteSettings(const std::string& lines) { WriteFile(Folder() / "SetConfig.ini", lines); }

    // The command server on a free loopback port from "SetConfig.ini", relaying to
    // HttpServerIp at the port of upstreamPort_ (58760 belongs to the end-to-end tests).
    console::WebHttpServer& Start(int32_t cpuCount = 1) {
        // Each start takes a fresh free port, so repeated starts within one test, as in the
        // pool-size cases, do not collide.
        WriteSettings("[web]\r\nport=" + std::to_string(testing_support::FreeLoopbackPort()) +
                      "\r\n");
        console::WebHttpServerEnvironment environment;
        environment.cpuCount = cpuCount;
        environment.listenAddress = "127.0.0.1";
        // upstreamPort_ is read through this at each relay call, not captured at Start.
        environment.relay = [this](const plat::AnsiString& body) {
            return common::SendToHttpServer(common::HttpBody::Plain, body, upstreamPort_, "merxa",
                                            common::kBillingTimeOutMs);
        };
        server_ = std::make_unique<console::WebHttpServer>(kMainWindow, environment);
        // Drops the creation entry (the processor count), so each test sees only the entries its
        // own requests cause.
        log_->Take();
        return *server_;
    }

    HttpReply Send(const std::string& method, const std::string& target, const std::string& body,
                   const std::string& headerLines = "") {
        return HttpExchange(server_->Port(), RawRequest(method, target, body, headerLines));
    }
    HttpReply Post(const std::string& target, const std::string& body,
                   const std::string& headerLines = "") {
        return Send("POST", target, body, headerLines);
    }

    std::string upstreamPort_ = "1";
    std::unique_ptr<console::WebHttpServer> server_;
};

// Every answer of the handler carries these, whatever it did.
void ExpectIdentified(const HttpReply& reply) {
    // Advertises that request bodies may arrive deflated, which the deflated-request test relies
    // on.
    EXPECT_EQ(reply.Header("Accept-Encoding"), "deflate");
    EXPECT_EQ(reply.Header("Server"), plat::HttpServer::Identification());
    EXPECT_EQ(reply.Header("X-Powered-By"), plat::HttpServer::Identification());
}

TEST_F(WebHttpServerTest, RootCommandsAnswerByTheTableWithTheCrossOriginHeader) {
    Start();
    const struct {
        std::string body;
        std::string account;  // UTF-8; stored as ANSI
        std::string reply;
    } cases[] = {
        {R"({"Cmd":1})", "", R"({"Result":-1})"},
        {R"({"Cmd":1})", "a001", R"({"wbacc":"a001","Result":1})"},
        {R"({"Cmd":1})", "a/b\"c\\d", R"({"wbacc":"a\/b\"c\\d","Result":1})"},
        {R"({"Cmd":1})", "网吧01", R"({"wbacc":"\u7f51\u542701","Result":1})"},
        {R"({"Cmd":1})", "t\tn\x01~\x7f",
         R"({"wbacc":"t\tn\u0001~)"
         "\x7f"
         R"(","Result":1})"},
        {R"({"Cmd":"1"})", "a001", R"({"wbacc":"a001","Result":1})"},
        {R"({"Cmd":" 0x1"})", "a001", R"({"wbacc":"a001","Result":1})"},
        {R"({"Cmd":1.4})", "a001", R"({"wbacc":"a001","Result":1})"},
        {R"({"Cmd":true})", "a001", R"({"wbacc":"a001","Result":1})"},
        {R"({"Cmd":4294967297})", "a001", R"({"wbacc":"a001","Result":1})"},  // low 32 bits
        {R"({"Cmd":1} trailing words)", "a001", R"({"wbacc":"a001","Result":1})"},
        {R"({"Cmd":2})", "a001", ""},
        {R"({"Cmd":3})", "a001", kNoCommand},
        {R"({"Cmd":0})", "a001", kNoCommand},
        {R"({})", "a001", kNoCommand},
        {R"({"Cmd":"one"})", "a001", kNoCommand},
        {R"({"cmd":1})", "a001", kNoCommand},
        {R"([1])", "a001", kNoCommand},
    };
    for (const auto& c : cases) {
        // An empty account answers Result -1 without a wbacc field.
        console::SetLoginWbAcc(plat::Utf8ToAnsi(c.account));
        const HttpReply reply = Post("/root/", c.body);
        ASSERT_TRUE(reply.received) << c.body;
        EXPECT_EQ(reply.status, 200) << c.body;
        EXPECT_EQ(reply.body, c.reply) << c.body << " " << c.account;
        EXPECT_EQ(reply.Header("Content-Type"), kJsonType);
        EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
        ExpectIdentified(reply);
        // One normal entry per request, holding the body as received.
        EXPECT_THAT(log_->Take(), ElementsAre(LogEntry{LogType::ltNormal, c.body})) << c.body;
    }
    // Any method and any case of the path.
    console::SetLoginWbAcc("a001");
    // The path match ignores case and whatever follows "/root", and the method is not checked.
    EXPECT_EQ(Send("GET", "/ROOT/x?y=1", R"({"Cmd":1})").body, R"({"wbacc":"a001","Result":1})");
    EXPECT_EQ(Send("PUT", "/root", R"({"Cmd":1})").body, R"({"wbacc":"a001","Result":1})");
}

TEST_F(WebHttpServerTest, ARootBodyThatIsNoJsonIsLoggedAndAnsweredWith504) {
    Start();
    const std::string ansiWords = plat::Utf8ToAnsi("plain words 中文");
    // ansiWords holds ANSI bytes: the reply echoes them unchanged, while the log entry converts
    // them to UTF-8. The empty body fails the parse too.
    for (const std::string& body : {std::string(), std::string("plain words"), ansiWords}) {
        const HttpReply reply = Send("GET", "/root/", body);
        EXPECT_EQ(reply.status, 504);
        EXPECT_EQ(reply.Header("Content-Type"), kTextType);
        EXPECT_EQ(reply.body, kNoJsonFailure + body);  // the body as it came
        EXPECT_EQ(reply.Header("Access-Control-Allow-Origin"), "*");
        ExpectIdentified(reply);
        EXPECT_THAT(log_->Take(), ElementsAre(LogEntry{LogType::ltNormal, plat::AnsiToUtf8(body)}));
    }
}

TEST_F(WebHttpServerTest, HostileNumbersAndEscapesInARootBodyGetAnAnswer) {
    Start();
    console::SetLoginWbAcc("a001");
    // The tiny exponents underflow to zero, so they read as command 0, and a lone low-surrogate
    // escape is accepted. 2e308 overflows a double, so that body counts as no JSON and gets 504.
    const struct {
        std::string body;
        int status;
        std::string reply;
    } cases[] = {
        {R"({"Cmd":128.74836467836484838364836483643636483648e-336})", 200, kNoCommand},
        {R"({"Cmd":0e77})", 200, kNoCommand},
        {R"({"Cmd":1.0e-400,"x":"\udc00"})", 200, kNoCommand},
        {R"({"Cmd":2e308})", 504, kNoJsonFailure + std::string(R"({"Cmd":2e308})")},
    };
    for (const auto& c : cases) {
        const HttpReply reply = Post("/root/", c.body);
        ASSERT_TRUE(reply.received) << c.body;
        EXPECT_EQ(reply.status, c.status) << c.body;
        EXPECT_EQ(reply.body, c.reply) << c.body;
        log_->Take();
    }
    // The server still answers normally after the hostile bodies.
    EXPECT_EQ(Post("/root/", R"({"Cmd":1})").body, R"({"wbacc":"a001","Result":1})");
}

TEST_F(WebHttpServerTest, ABodyBeyond64KiBIsLoggedAsItsHeadAndItsLength) {
    Start();
    // The log keeps at most 65536 bytes. A body of exactly that size is logged whole; one byte
    // more gives the head plus "... (65537 bytes)". In straddling, the cut would split a two-byte
    // ANSI character, so the head stops at 65535 bytes and the total reads 65535+3=65538. None of
    // the bodies is JSON, so each gets 504.
    const std::string head(64 * 1024, 'w');
    const std::string straddling = head.substr(1) + "\xc4\xe3w";  // 你 across the cut
    const struct {
        std::string body;
        std::string logged;  // UTF-8
    } cases[] = {
        {head, head},
        {head + "w", head + "... (65537 bytes)"},
        {straddling, head.substr(1) + "... (65538 bytes)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Post("/root/", c.body).status, 504);
        EXPECT_THAT(log_->Take(), ElementsAre(LogEntry{LogType::ltNormal, c.logged}))
            << c.body.size();
    }
}

TEST_F(WebHttpServerTest, ATargetThatDoesNotBeginWithThePathGets504AndNothingElse) {
    Start();
    const std::string target = "http://127.0.0.1:" + std::to_string(server_->Port()) + "/root/";
    // An absolute-form target does not begin with "/", so no path matches: a bare 504 with only
    // the identifying headers, and no log entry.
    const HttpReply reply = Post(target, R"({"Cmd":1})");
    EXPECT_EQ(reply.status, 504);
    EXPECT_EQ(reply.body, "");
    EXPECT_FALSE(reply.Has("Content-Type"));
    EXPECT_FALSE(reply.Has("Access-Control-Allow-Origin"));
    ExpectIdentified(reply);
    EXPECT_THAT(log_->Take(), IsEmpty());
}

TEST_F(WebHttpServerTest, TheRelayAnswersEmptyWhileNoBillingHostIsSet) {
    Upstream upstream;
    upstreamPort_ = upstream.Port();
    Start();
    // With no billing host set, the relay never sends: a 200 with an empty body, no content
    // headers and no log entry.
    const HttpReply reply = Post("/jfserver", "sealed body");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    EXPECT_FALSE(reply.Has("Content-Type"));
    EXPECT_FALSE(reply.Has("Access-Control-Allow-Origin"));
    ExpectIdentified(reply);
    EXPECT_THAT(upstream.Requests(), IsEmpty());
    EXPECT_THAT(log_->Take(), IsEmpty());
}

TEST_F(WebHttpServerTest, TheRelayCarriesOnlyTheBodyAndAnswersTheReplyAsItCame) {
    Upstream upstream;
    upstreamPort_ = upstream.Port();
    // The relay sends only once a billing host is set.
    common::SetHttpServerIp("127.0.0.1");
    Start();
    std::string reply(5000, 'r');
    reply.replace(0, 6, "\xc4\xe3\xba\xc3\r\n");  // bytes of any kind pass
    upstream.Reply(200, reply);
    const std::string body = "U2VhbGVk\r\nQm9keQ==\r\n";
    const HttpReply answer = Send("PUT", "/JFSERVER/more?q=1", body,
                                  "Accept-Encoding: gzip, deflate\r\nX-Client: pc7\r\n");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, reply);  // no content type, so never deflated
    EXPECT_FALSE(answer.Has("Content-Encoding"));
    EXPECT_FALSE(answer.Has("Content-Type"));
    EXPECT_FALSE(answer.Has("Access-Control-Allow-Origin"));
    ExpectIdentified(answer);
    // Method, path case, query and headers of the client request stay behind: the upstream gets a
    // POST to "/merxa" carrying just the body bytes.
    const auto requests = upstream.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].url, "/merxa");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_THAT(log_->Take(), IsEmpty());
}

TEST_F(WebHttpServerTest, TheRelayAnswersEmptyWhenTheBillingServerFailsOrIsDown) {
    common::SetHttpServerIp("127.0.0.1");
    {
        Upstream upstream;
        upstreamPort_ = upstream.Port();
        Start();
        // A non-200 upstream status gives an error entry naming that status, and the client gets
        // an empty 200; the upstream's body is dropped.
        upstream.Reply(500, "server error page");
        const HttpReply reply = Post("/jfserver/", "x");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "");
        EXPECT_THAT(log_->Take(),
                    ElementsAre(LogEntry{LogType::ltError, "ClientHttpSend失败：500"}));
    }
    // Nobody listens there any more.
    const HttpReply reply = Post("/jfserver/", "x");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
}

// A billing server announcing a reply far beyond the cap, with a byte of it behind the header:
// refused before anything is sized from it, the relay answers empty and the server serves on.
TEST_F(WebHttpServerTest, TheRelayAnswersEmptyWhenTheBillingServerAnnouncesAHugeReply) {
    testing_support::ScriptedServer upstream(
        {testing_support::Answer("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nx")});
    upstreamPort_ = upstream.Port();
    common::SetHttpServerIp("127.0.0.1");
    Start();
    const HttpReply reply = Post("/jfserver/", "x");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
    // The refusal is logged with 404, not with the 200 the scripted server sent.
    EXPECT_THAT(log_->Take(), ElementsAre(LogEntry{LogType::ltError, "ClientHttpSend失败：404"}));
    console::SetLoginWbAcc("a001");
    // The command path still works after the refused relay.
    EXPECT_EQ(Post("/root/", R"({"Cmd":1})").body, R"({"wbacc":"a001","Result":1})");
}

TEST_F(WebHttpServerTest, LongFailureRepliesAreDeflatedForARequestThatAcceptsDeflate) {
    Start();
    const std::string words(2000, 'w');
    // Deflate is applied only when the request's Accept-Encoding lists it; gzip alone gets plain
    // text.
    const HttpReply deflated = Send("GET", "/root/", words, "Accept-Encoding: gzip, deflate\r\n");
    EXPECT_EQ(deflated.status, 504);
    EXPECT_EQ(deflated.Header("Content-Encoding"), "deflate");
    plat::InflateFailure failure{};
    // Inflating with a 1 MiB cap gives back the exact failure text.
    EXPECT_EQ(plat::RawInflate(deflated.body, 1 << 20, failure), kNoJsonFailure + words);
    EXPECT_EQ(deflated.Header("Access-Control-Allow-Origin"), "*");

    const HttpReply plain = Send("GET", "/root/", words, "Accept-Encoding: gzip\r\n");
    EXPECT_FALSE(plain.Has("Content-Encoding"));
    EXPECT_EQ(plain.body, kNoJsonFailure + words);
}

TEST_F(WebHttpServerTest, ADeflatedRequestBodyIsAnsweredLikeThePlainOne) {
    Start();
    console::SetLoginWbAcc("a001");
    // A raw-deflated body with Content-Encoding: deflate is logged as its inflated text, so
    // inflation happens before both logging and parsing.
    const HttpReply reply =
        Post("/root/", plat::RawDeflate(R"({"Cmd":1})"), "Content-Encoding: deflate\r\n");
    EXPECT_EQ(reply.body, R"({"wbacc":"a001","Result":1})");
    EXPECT_THAT(log_->Take(), ElementsAre(LogEntry{LogType::ltNormal, R"({"Cmd":1})"}));
}

TEST_F(WebHttpServerTest, ThePortComesFromSetConfigIniWith8001ByDefault) {
    EXPECT_EQ(console::ReadWebPort(), 8001);  // no file
    const struct {
        std::string settings;
        int port;
    } cases[] = {
        {"[con]\r\nhttpurl=x\r\n", 8001},
        {"[web]\r\nport=abc\r\n", 8001},
        {"[web]\r\nport=\r\n", 8001},
        {"[WEB]\r\nPort=9123\r\n", 9123},
    };
    for (const auto& c : cases) {
        WriteSettings(c.settings);
        EXPECT_EQ(console::ReadWebPort(), c.port) << c.settings;
    }
}

TEST_F(WebHttpServerTest, CreationLogsTheProcessorCountAndSizesThePool) {
    const struct {
        int32_t processors;
        int threads;
    } cases[] = {{8, 17}, {200, 257}, {1, 3}};
    for (const auto& c : cases) {
        Start(c.processors);
        EXPECT_EQ(server_->RequestThreadCount(), c.threads);
        // Each server is destroyed before the next start.
        server_.reset();
    }
    WriteSettings("[web]\r\nport=" + std::to_string(testing_support::FreeLoopbackPort()) + "\r\n");
    console::WebHttpServerEnvironment environment;
    environment.cpuCount = 8;
    environment.listenAddress = "127.0.0.1";
    // Built outside the fixture's Start, so its creation entry is still in the log to check.
    console::WebHttpServer server(kMainWindow, environment);
    EXPECT_THAT(log_->Take(), ElementsAre(LogEntry{LogType::ltNormal, "GetCPUCount :8"}));

    EXPECT_EQ(console::GetCPUCount(), sysconf(_SC_NPROCESSORS_ONLN));
    const console::WebHttpServerEnvironment production = console::ProductionWebEnvironment();
    EXPECT_EQ(production.cpuCount, console::GetCPUCount());
    EXPECT_EQ(production.listenAddress, "");
    using Relay = plat::AnsiString (*)(const plat::AnsiString&);
    // The production relay must hold the plain function pointer BillingHttpSendPlain; target
    // returns null for any other callable type.
    ASSERT_NE(production.relay.target<Relay>(), nullptr);
    EXPECT_EQ(*production.relay.target<Relay>(), &common::BillingHttpSendPlain);
}

// A port the server cannot have holds up nothing: an error entry, and the start goes on.
TEST_F(WebHttpServerTest, APortItCannotHaveIsLoggedAndTheCreationGoesOn) {
    // 0, -1 and 70000 lie outside 1 to 65535, yet an instance is still made, with Port 0 and an
    // error entry.
    for (const char* port : {"0", "-1", "70000"}) {
        WriteSettings(std::string("[web]\r\nport=") + port + "\r\n");
        console::CreateWebHttpServer(kMainWindow);
        ASSERT_NE(console::WebHttpServerInstance, nullptr) << port;
        EXPECT_EQ(console::WebHttpServerInstance->Port(), 0) << port;
        EXPECT_THAT(
            log_->Take(),
            ElementsAre(LogEntry{LogType::ltNormal,
                                 "GetCPUCount :" + std::to_string(console::GetCPUCount())},
                        LogEntry{LogType::ltError, std::string("command server port ") + port +
                                                       " is outside 1 to 65535"
                                                       "=TWebHttpServer.Create="}));
        console::FreeWebHttpServer();
    }
    console::FreeWebHttpServer();  // nothing left to free
}

TEST_F(WebHttpServerTest, APortInUseIsTriedAgainUntilItFrees) {
    plat::HttpServerOptions options;
    options.address = "127.0.0.1";
    // holder takes a free loopback port first, so the server under test finds it in use.
    auto holder =
        std::make_unique<plat::HttpServer>(options, [](const auto&, auto&) { return 200; });
    const uint16_t port = holder->Port();
    WriteSettings("[web]\r\nport=" + std::to_string(port) + "\r\n");
    console::WebHttpServerEnvironment environment;
    environment.listenAddress = "127.0.0.1";
    // Retrying every 50ms gives about six attempts during the 300ms wait, yet only one error
    // entry.
    environment.listenRetry = 50ms;
    server_ = std::make_unique<console::WebHttpServer>(kMainWindow, environment);
    // Construction does not wait for the busy port; it returns with Port 0.
    EXPECT_EQ(server_->Port(), 0);
    // Logged once, however often it is tried again meanwhile.
    std::this_thread::sleep_for(300ms);
    EXPECT_THAT(log_->Take(),
                ElementsAre(LogEntry{LogType::ltNormal, "GetCPUCount :1"},
                            LogEntry{LogType::ltError, "HTTP server cannot listen on port " +
                                                           std::to_string(port) +
                                                           ": Address already in use"
                                                           "=TWebHttpServer.Create="}));
    holder.reset();
    // Once the holder closes, a retry takes the port and requests are served on it.
    ASSERT_TRUE(testing_support::WaitFor([&] { return server_->Port() == port; }));
    console::SetLoginWbAcc("a001");
    EXPECT_EQ(Post("/root/", R"({"Cmd":1})").body, R"({"wbacc":"a001","Result":1})");
}

// ---- Threads ----

class WebHttpServerThreadedTest : public WebHttpServerTest {};

TEST_F(WebHttpServerThreadedTest, AccountQueriesSeeTheOldOrTheNewAccountWhileItChanges) {
    // Four clients each send 50 requests on one connection while the writer flips the account
    // between "" and "account-0001". Each reply must be one of the two whole forms, never a mix of
    // them.
    Start(2);
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&] {
            HttpTestConnection connection(server_->Port());
            for (int i = 0; i < 50; ++i) {
                connection.Send(RawRequest("POST", "/root/", R"({"Cmd":1})"));
                const std::string body = connection.Read().body;
                if (body != R"({"Result":-1})" && body != R"({"wbacc":"account-0001","Result":1})")
                    ++wrong;
            }
        });
    }
    std::thread writer([&] {
        for (int i = 0; !done; ++i)
            console::SetLoginWbAcc(i % 2 ? "account-0001" : "");
    });
    for (std::thread& client : clients)
        client.join();
    // done is set only after all clients finish, so the account keeps flipping for the whole run.
    done = true;
    writer.join();
    EXPECT_EQ(wrong, 0);
    // 4 clients × 50 requests = 200 logged bodies.
    EXPECT_EQ(log_->Take().size(), 200u);
}

TEST_F(WebHttpServerThreadedTest, DestroyWhileARelayIsInProgressWaitsForItAndAnswersNothing) {
    Upstream upstream;
    upstreamPort_ = upstream.Port();
    common::SetHttpServerIp("127.0.0.1");
    Start();
    // The 400ms delay keeps the relay in flight while the server is destroyed.
    upstream.Reply(200, "late reply", 400ms);
    HttpTestConnection relayed(server_->Port());
    relayed.Send(RawRequest("POST", "/jfserver/", "sealed"));
    // Waits until the upstream holds the request, so the relay is surely in progress before the
    // reset.
    ASSERT_TRUE(testing_support::WaitFor([&] { return upstream.Requests().size() == 1; }));
    // An open connection with no request, to check that destruction closes it.
    HttpTestConnection idle(server_->Port());

    const auto started = SteadyClock::now();
    server_.reset();
    const auto took = SteadyClock::now() - started;
    EXPECT_GE(took, 200ms);  // the relay call ran to its end
    EXPECT_LT(took, 5s);
    // The relayed client gets no reply at all, although the upstream did answer.
    EXPECT_FALSE(relayed.Read().received);
    EXPECT_TRUE(idle.ClosedByServer(1000));
}

}  // namespace
