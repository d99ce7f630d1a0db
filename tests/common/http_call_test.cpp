/*
 * Tests the HTTP client call. The request's bytes must follow a fixed layout. The body is sealed
 * with the AES text key and the reply opened with it. Every form of reply body must be read.
 * Failures after the request was written each log one status. A request reset before it was
 * written whole is resent once. The call must end by its time-out, and refused or timed-out
 * connections must be reported. ScriptedServer answers each connection by the next step of its
 * script and records the requests. The fixture runs each test in a sandbox folder and echoes the
 * log on the standard output. TakeLog reads that output back.
 */
#include "common/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logger.h"
#include "common/secrets.h"
#include "platform/http_client_socket.h"
#include "tests/support/sandbox.h"
#include "tests/support/scripted_http_server.h"
#include "tests/support/vectors.h"

namespace {

using common::ClientHttpSend;
using common::ClientHttpSendPlain;
using plat::AnsiString;
using SteadyClock = std::chrono::steady_clock;
using Texts = std::vector<std::string>;
using testing_support::Answer;
using testing_support::kClose;
using testing_support::kHold;
using testing_support::kReset;
using testing_support::kTrickleGapMs;
using testing_support::Ok;
using testing_support::ScriptedServer;
using testing_support::Step;

// A port on 127.0.0.1 that nobody listens on.
std::string ClosedPort() {
    // Binding to port 0 lets the kernel choose a free port. After the socket is closed, nothing
    // listens on that port.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return std::to_string(ntohs(address.sin_port));
}

// Each test in a program folder of its own, with the log echoed on the standard output so
// that the entries of the call under test can be read back at once.
class HttpCallTest : public testing_support::SandboxTest {
  protected:
    void SetUp() override {
        // Console logging is switched on and capture started after the sandbox is set up, so every
        // log entry of the test reaches the captured output.
        SandboxTest::SetUp();
        common::Logger().SetShowConsole(true);
        testing::internal::CaptureStdout();
    }
    void TearDown() override {
        // Whatever TakeLog has not yet read is passed on to the standard error before capture
        // ends.
        std::cerr << testing::internal::GetCapturedStdout();
        common::Logger().SetShowConsole(false);
        SandboxTest::TearDown();
    }
    // "HH:NN:SS:ZZZ " at the start of every log entry.
    static bool IsEntryTime(std::string_view text) {
        // The pattern is digits everywhere except ':' at positions 2, 5 and 8 and a space at
        // position 12. The caller makes sure 13 characters are there.
        for (std::size_t i = 0; i < 13; ++i) {
            char expected = i == 12 ? ' ' : (i == 2 || i == 5 || i == 8) ? ':' : '0';
            if (expected == '0' ? !std::isdigit(static_cast<unsigned char>(text[i]))
                                : text[i] != expected)
                return false;
        }
        return true;
    }
    // The texts of the entries logged since the last look (UTF-8). What else came on the
    // standard output is passed on to the standard error, where it stays visible.
    static std::vector<std::string> TakeLog() {
        std::string output = testing::internal::GetCapturedStdout();
        // Capture restarts at once, so entries logged later are kept for the next call.
        testing::internal::CaptureStdout();
        std::cerr << output;
        std::vector<std::string> texts;
        std::size_t start = 0;
        // Only lines ending in CRLF are read. A trailing piece without CRLF is ignored.
        for (std::size_t end; (end = output.find("\r\n", start)) != std::string::npos;
             start = end + 2) {
            std::string_view line(output.data() + start, end - start);
            // The time stamp may follow other text on the line. The entry's text starts after the
            // first 13 characters that match the pattern.
            for (std::size_t at = 0; at + 13 <= line.size(); ++at)
                if (IsEntryTime(line.substr(at, 13))) {
                    texts.emplace_back(line.substr(at + 13));
                    break;
                }
        }
        return texts;
    }

    // The key of the named vector, so the body "abc" seals to that vector's base64, and a reply of
    // that base64 opens to "abc" with its padding.
    const AnsiString key_ = testing_support::HexToString(
        testing_support::NamedVector("aes_text.json", "text/ks128/key15/abc")["key_hex"]);
};

TEST(HttpRequestBytes, FollowTheFixedLayout) {
    // These header lines are the same in every request the builder makes.
    const std::string common =
        "Accept: */*\r\nUser-Agent: VendrelHttpClient/1.0\r\n"
        "Keep-Alive: 1\r\nConnection: Keep-Alive\r\n";
    EXPECT_EQ(plat::BuildHttpPost("10.0.0.5", "80", "merxa", "xyz"),
              "POST /merxa HTTP/1.1\r\nHost: 10.0.0.5\r\n" + common +
                  "Content-Length: 3\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nxyz");
    // The port is added to Host only when it is not "80".
    EXPECT_EQ(plat::BuildHttpPost("billing", "58760", "merxa", "xyz"),
              "POST /merxa HTTP/1.1\r\nHost: billing:58760\r\n" + common +
                  "Content-Length: 3\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\nxyz");
    // An empty body gets "Content-Length: 0" and no Content-Type line.
    EXPECT_EQ(plat::BuildHttpPost("10.0.0.5", "8001", "jfserver", ""),
              "POST /jfserver HTTP/1.1\r\nHost: 10.0.0.5:8001\r\n" + common +
                  "Content-Length: 0\r\n\r\n");
}

TEST_F(HttpCallTest, SealsTheBodyAndOpensTheReplyKeepingItsPadding) {
    auto vector = testing_support::NamedVector("aes_text.json", "text/ks128/key15/abc");
    ScriptedServer server({Answer(Ok(vector["base64"]))});
    AnsiString reply;
    std::u16string error;
    EXPECT_TRUE(ClientHttpSend("abc", reply, error, key_, "127.0.0.1", server.Port(), "merxa", 0));
    // The opened reply keeps the block's 13 zero bytes of padding.
    EXPECT_EQ(reply, std::string("abc") + std::string(13, '\0'));
    EXPECT_EQ(error, u"");
    ASSERT_EQ(server.Requests().size(), 1u);
    // The sealed body on the wire equals the vector's base64, which shows the call encrypts the
    // text with key_.
    EXPECT_EQ(server.Requests()[0],
              plat::BuildHttpPost("127.0.0.1", server.Port(), "merxa", vector["base64"]));
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(HttpCallTest, EmptyTextSendsEmptyBodyAndEmptyReplyOpensEmpty) {
    ScriptedServer server({Answer(Ok(""))});
    // The reply starts as "stale", so the test shows the call overwrites it even for an empty
    // reply.
    AnsiString reply = "stale";
    std::u16string error;
    EXPECT_TRUE(ClientHttpSend("", reply, error, key_, "127.0.0.1", server.Port(), "merxa", 0));
    EXPECT_EQ(reply, "");
    ASSERT_EQ(server.Requests().size(), 1u);
    const std::string request = server.Requests()[0];
    EXPECT_NE(request.find("\r\nContent-Length: 0\r\n\r\n"), std::string::npos);
    EXPECT_EQ(request.find("Content-Type"), std::string::npos);
}

TEST_F(HttpCallTest, ReadsEveryFormOfReplyBody) {
    const struct {
        const char* name;
        std::string reply;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhe\r\n3\r\nllo\r\n0\r\n\r\n"},
        {"to the end", "HTTP/1.0 200 OK\r\n\r\nhello"},
        {"after 100",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
        // Status lines that begin "HTTP/1." and carry a readable status, in looser forms.
        {"no reason", "HTTP/1.1 200\r\nContent-Length: 5\r\n\r\nhello"},
        {"no reason, to the end", "HTTP/1.0 200\r\n\r\nhello"},
        {"bare LF", "HTTP/1.1 200 OK\nContent-Length: 5\r\n\r\nhello"},
        {"control character in the reason",
         "HTTP/1.1 200 O\x01K\r\nContent-Length: 5\r\n\r\nhello"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server({Answer(c.reply)});
        AnsiString reply;
        std::u16string error;
        EXPECT_TRUE(
            ClientHttpSendPlain("q", reply, error, "", "127.0.0.1", server.Port(), "merxa", 0));
        EXPECT_EQ(reply, "hello");
        EXPECT_EQ(server.Requests().size(), 1u);
    }
    EXPECT_TRUE(TakeLog().empty());
}

// Once the whole request has gone out the service may have run it, so nothing is sent again.
TEST_F(HttpCallTest, FailuresAfterTheRequestWasWrittenGiveTheirStatusAtOnce) {
    constexpr int kTimeOutMs = 150;
    const std::string overCap = std::to_string(plat::kHttpMaxReplyBody + 1);
    const struct {
        const char* name;
        std::vector<Step> script;
        // The status values in the cases are 505 for a reply that is not usable HTTP/1., 404 for
        // missing, cut-short, over-cap or too-late replies, and the server's own status otherwise.
        std::string status;  // logged after "ClientHttpSend失败："; empty: success
    } cases[] = {
        {"closed without answer", {kClose, Answer(Ok("hello"))}, "505"},
        {"no answer", {kHold, Answer(Ok("hello"))}, "404"},
        {"not HTTP/1.", {Answer("HTTP/2.0 200 OK\r\n\r\n"), Answer(Ok("hello"))}, "505"},
        {"unreadable status", {Answer("HTTP/1.1 2x0 OK\r\n\r\n")}, "505"},
        {"body cut short", {Answer("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhel")}, "404"},
        {"declared body over the cap",
         {Answer("HTTP/1.1 200 OK\r\nContent-Length: " + overCap + "\r\n\r\n")},
         "404"},
        {"declared body far over the cap, a byte follows",
         {Answer("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\nx")},
         "404"},
        {"declared body of 8e9 bytes, a byte follows",
         {Answer("HTTP/1.1 200 OK\r\nContent-Length: 8000000000\r\n\r\nx")},
         "404"},
        {"header cut short", {Answer("HTTP/1.1 200 OK\r\nContent-Len")}, "404"},
        {"chunk cut short",
         {Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhe")},
         "404"},
        {"last chunk cut short",
         {Answer("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nh")},
         "404"},
        {"body to the end over the cap",
         {Answer("HTTP/1.1 200 OK\r\n\r\n" + std::string(plat::kHttpMaxReplyBody + 1, 'x'))},
         "404"},
        {"server error", {Answer("HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\nbody")}, "500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        AnsiString reply;
        std::u16string error;
        // The 150 ms time-out ends the "no answer" case quickly.
        bool ok = ClientHttpSendPlain("q", reply, error, "", "127.0.0.1", server.Port(), "merxa",
                                      kTimeOutMs);
        EXPECT_FALSE(ok);
        EXPECT_EQ(reply, "");
        // After a failed exchange the reply stays empty and the error text stays empty. The status
        // appears only in the log.
        EXPECT_EQ(error, u"");
        EXPECT_EQ(server.Requests().size(), 1u);
        EXPECT_EQ(TakeLog(), Texts{"ClientHttpSend失败：" + c.status});
    }
}

// A request that the service dropped before it was written whole cannot have run there.
TEST_F(HttpCallTest, RequestResetBeforeItWasWrittenIsSentOnceMore) {
    // Larger than what the two ends' buffers take in, so the reset finds it still going out.
    const std::string body(32 * 1024 * 1024, 'b');
    const struct {
        const char* name;
        std::vector<Step> script;
        std::string status;
    } cases[] = {
        {"answered the second time", {kReset, Answer(Ok("hello"))}, ""},
        {"reset both times", {kReset}, "404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        AnsiString reply;
        std::u16string error;
        bool ok =
            ClientHttpSendPlain(body, reply, error, "", "127.0.0.1", server.Port(), "merxa", 10000);
        EXPECT_EQ(ok, c.status.empty());
        EXPECT_EQ(reply, ok ? "hello" : "");
        std::vector<std::string> requests = server.Requests();
        // Both cases record exactly two requests, the reset one and one resend, never more.
        ASSERT_EQ(requests.size(), 2u);
        if (ok) {
            // The resent request is complete and identical to a fresh one.
            EXPECT_EQ(requests[1], plat::BuildHttpPost("127.0.0.1", server.Port(), "merxa", body));
        }
        EXPECT_EQ(TakeLog(), ok ? Texts{} : Texts{"ClientHttpSend失败：" + c.status});
    }
}

// The time-out bounds the whole call: a reply trickled in, each byte well within it, cannot
// hold the caller longer.
TEST_F(HttpCallTest, TrickledReplyEndsByTheDeadline) {
    constexpr auto kTimeOut = std::chrono::milliseconds(500);
    const std::string trickled = Ok("hello");  // some 40 bytes: 4 s in all
    ScriptedServer server({Step{Step::Trickle, trickled}});
    AnsiString reply;
    std::u16string error;
    auto started = SteadyClock::now();
    EXPECT_FALSE(ClientHttpSendPlain("q", reply, error, "", "127.0.0.1", server.Port(), "merxa",
                                     static_cast<int>(kTimeOut.count())));
    auto elapsed = SteadyClock::now() - started;
    EXPECT_GE(elapsed, kTimeOut);
    // The upper bound is half of the time the whole trickle would take, so a call that waited for
    // every byte fails the check.
    EXPECT_LT(elapsed, trickled.size() * std::chrono::milliseconds(kTrickleGapMs) / 2);
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(TakeLog(), Texts{"ClientHttpSend失败：404"});
}

TEST_F(HttpCallTest, RefusedConnectionGivesItsReasonWithoutLog) {
    AnsiString reply;
    std::u16string error;
    // ClosedPort gives a port nobody listens on, so the connection is refused. The reason comes
    // back in error, and nothing is logged.
    EXPECT_FALSE(ClientHttpSend("abc", reply, error, key_, "127.0.0.1", ClosedPort(), "merxa", 0));
    EXPECT_NE(plat::Utf16ToUtf8(error).find("Connection refused"), std::string::npos);
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(HttpCallTest, ConnectingGivesUpAfterTheTimeOut) {
    // A listener that never accepts and whose queue is full leaves further connects unanswered.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    // A backlog of 0 and the single filler connection fill the listener's queue, so the call's own
    // connect gets no answer.
    ASSERT_EQ(listen(listener, 0), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), length), 0);

    AnsiString reply;
    std::u16string error;
    auto started = SteadyClock::now();
    EXPECT_FALSE(ClientHttpSend("abc", reply, error, key_, "127.0.0.1",
                                std::to_string(ntohs(address.sin_port)), "merxa", 200));
    auto elapsed = SteadyClock::now() - started;
    EXPECT_GE(elapsed, std::chrono::milliseconds(200));
    // The 5 s bound shows the call's 200 ms time-out ended the wait, not a longer system time-out.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
    EXPECT_NE(plat::Utf16ToUtf8(error).find("timed out"), std::string::npos);
    EXPECT_TRUE(TakeLog().empty());
    close(filler);
    close(listener);
}

TEST_F(HttpCallTest, ReplyThatDoesNotOpenKeepsTheRawBody) {
    ScriptedServer server({Answer(Ok("abc"))});
    AnsiString reply;
    std::u16string error;
    // "abc" is 3 bytes, not a whole block. Opening the reply throws, so the call returns false,
    // keeps the raw body and reports the AesError message in error and in the log.
    EXPECT_FALSE(ClientHttpSend("abc", reply, error, key_, "127.0.0.1", server.Port(), "merxa", 0));
    EXPECT_EQ(reply, "abc");
    EXPECT_EQ(error, u"Invalid buffer size for decryption");
    EXPECT_EQ(TakeLog(), Texts{"Invalid buffer size for decryption"});
}

TEST_F(HttpCallTest, BuildersSendNothingWithoutAHost) {
    ScriptedServer server({Answer(Ok("hello"))});
    // With an empty host, the two SendToHttpServer calls and the two billing builders all return
    // empty text, send nothing and log nothing.
    common::SetHttpServerIp("");
    for (auto body : {common::HttpBody::Sealed, common::HttpBody::Plain})
        EXPECT_EQ(common::SendToHttpServer(body, "abc", server.Port(), "merxa",
                                           common::kBillingTimeOutMs),
                  "");
    EXPECT_EQ(common::BillingHttpSend("abc"), "");
    EXPECT_EQ(common::BillingHttpSendPlain("abc"), "");
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(TakeLog().empty());
}

TEST_F(HttpCallTest, BuildersUseTheHostAndTheHttpKey) {
    auto vector = testing_support::NamedVector("aes_text.json", "text/ks128/key15/abc");
    ScriptedServer server({Answer(Ok(vector["base64"]))});
    common::SetHttpServerIp("127.0.0.1");

    // Without the key the sealed road stays shut; the relay's plain road does not need it.
    common::ResetSecretReportsForTesting();
    EXPECT_EQ(common::SendToHttpServer(common::HttpBody::Sealed, "abc", server.Port(), "merxa",
                                       common::kBillingTimeOutMs),
              "");
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(TakeLog(), Texts{"keys.ini [keys] http missing"});
    // The plain body is sent as it is, and the reply comes back unopened as the vector's base64.
    EXPECT_EQ(common::SendToHttpServer(common::HttpBody::Plain, "sealed", server.Port(), "merxa",
                                       common::kBillingTimeOutMs),
              vector["base64"]);
    EXPECT_EQ(server.Requests().at(0),
              plat::BuildHttpPost("127.0.0.1", server.Port(), "merxa", "sealed"));

    // Writes the key into keys.ini in the sandbox folder. The next sealed call finds it without
    // any other step.
    WriteFile(Folder() / "keys.ini", "[keys]\r\nhttp=" + key_ + "\r\n");
    EXPECT_EQ(common::SendToHttpServer(common::HttpBody::Sealed, "abc", server.Port(), "merxa",
                                       common::kBillingTimeOutMs),
              std::string("abc") + std::string(13, '\0'));
    EXPECT_EQ(server.Requests().at(1),
              plat::BuildHttpPost("127.0.0.1", server.Port(), "merxa", vector["base64"]));
    // The host is a shared setting, so it is cleared for the tests that follow.
    common::SetHttpServerIp("");
}

TEST(HttpServerAddressThreaded, ReadersSeeTheOldOrTheNewTextWhole) {
    // Each reader checks that every host it sees is either empty or the whole 200-character text,
    // while the writer switches between the two 2000 times.
    const AnsiString host(200, 'h');
    common::SetHttpServerIp("");
    std::atomic<bool> torn{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            for (int n = 0; n < 20000; ++n) {
                AnsiString seen = common::HttpServerIp();
                if (!seen.empty() && seen != host)
                    torn = true;
            }
        });
    for (int n = 0; n < 2000; ++n)
        common::SetHttpServerIp(n % 2 ? host : "");
    for (auto& reader : readers)
        reader.join();
    EXPECT_FALSE(torn);
    common::SetHttpServerIp("");
}

}  // namespace
