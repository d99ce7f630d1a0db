/*
 * Tests TcpSocket over real loopback connections. A Listener binds a free port, and the fixture
 * connects a socket to it with short timeouts, keeping the accepted descriptor as the peer that
 * sends, shuts down or stays silent. The cases cover connecting by name or either address family,
 * and the error text of a failed connect. They also cover plain receives, exact receives bounded
 * by a deadline and a stop signal, and sends that either deliver everything or time out. A failed
 * exact receive or send raises TcpError and closes the socket.
 */
#include "platform/tcp_socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace {

using plat::TcpError;
using plat::TcpSocket;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A listening socket on a loopback address of the given family, with a free port.
class Listener {
  public:
    // Port 0 in the zeroed address lets the kernel choose a free port, which getsockname reports;
    // if any step fails, the port stays empty.
    explicit Listener(int family = AF_INET) {
        fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t length;
        if (family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            length = sizeof *v6;
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *v4;
        }
        auto* any = reinterpret_cast<sockaddr*>(&address);
        if (fd_ < 0 || bind(fd_, any, length) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, any, &length) != 0)
            return;
        port_ = std::to_string(ntohs(family == AF_INET6
                                         ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                         : reinterpret_cast<sockaddr_in*>(&address)->sin_port));
    }
    ~Listener() { close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Empty when the family cannot listen here.
    const std::string& Port() const { return port_; }
    int Accept() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }

  private:
    int fd_ = -1;
    std::string port_;
};

// A socket connected to a listener of its own; peer_ is the accepted side.
class TcpSocketTest : public testing::Test {
  protected:
    // Each test starts connected, with both timeouts at 200 ms.
    void SetUp() override { Open(); }
    void TearDown() override { close(peer_); }

    // A new connection in place of the current one.
    void Open() {
        close(peer_);
        std::string error;
        ASSERT_TRUE(socket_.Connect("127.0.0.1", listener_.Port(), 2000, error)) << error;
        peer_ = listener_.Accept();
        ASSERT_GE(peer_, 0);
        socket_.SetTimeouts(200, 200);
    }

    // MSG_NOSIGNAL keeps a send to a closed connection from raising SIGPIPE.
    void PeerSends(const std::string& bytes) {
        ASSERT_EQ(send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }

    // The text of the TcpError the call raises, empty when it raises none.
    template <typename Call>
    static std::string RaisedText(Call call) {
        // Catches only TcpError; any other exception still propagates.
        try {
            call();
        } catch (const TcpError& e) {
            return e.what();
        }
        return {};
    }

    Listener listener_;
    TcpSocket socket_;
    int peer_ = -1;
    // Never requested, for calls that must not stop early.
    const plat::StopSignal noStop_;
};

TEST(TcpSocketConnect, ReachesANameAndEitherKindOfAddress) {
    const struct {
        const char* host;
        int family;
    } cases[] = {{"127.0.0.1", AF_INET}, {"::1", AF_INET6}, {"localhost", AF_INET}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        Listener listener(c.family);
        if (listener.Port().empty())
            continue;  // no IPv6 on this machine
        // Where "localhost" gives ::1 first, nothing listens there: the next address answers.
        TcpSocket socket;
        std::string error;
        EXPECT_TRUE(socket.Connect(c.host, listener.Port(), 2000, error)) << error;
        EXPECT_TRUE(socket.IsOpen());
    }
}

TEST(TcpSocketConnect, FailureLeavesItClosedWithTheReason) {
    std::string closedPort;
    {
        Listener gone;
        closedPort = gone.Port();
    }
    // The port of a just-closed listener refuses connections. An error starts with host, ':', port
    // and ": " before the reason.
    const struct {
        std::string port;
        std::string reason;
    } cases[] = {{closedPort, "Connection refused"}, {"http", "Name or service not known"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        TcpSocket socket;
        std::string error;
        EXPECT_FALSE(socket.Connect("127.0.0.1", c.port, 2000, error));
        EXPECT_EQ(error.rfind("127.0.0.1:" + c.port + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(socket.IsOpen());
    }
}

TEST_F(TcpSocketTest, ReceiveReadsWhatIsThereThenZeroAtTheEnd) {
    EXPECT_FALSE(socket_.WaitReadable(20));
    PeerSends("abc");
    EXPECT_TRUE(socket_.WaitReadable(1000));
    char buffer[100];
    ASSERT_EQ(socket_.Receive(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    shutdown(peer_, SHUT_WR);
    EXPECT_TRUE(socket_.WaitReadable(1000));  // the close is readable too
    // Zero means the peer closed its sending side, unlike the -1 of a timeout.
    EXPECT_EQ(socket_.Receive(buffer, sizeof buffer), 0);
}

TEST_F(TcpSocketTest, ReceiveGivesUpAfterTheReceiveLimit) {
    char buffer[8];
    const auto started = SteadyClock::now();
    // With nothing sent, Receive waits out the 200 ms limit and returns -1 without closing.
    EXPECT_EQ(socket_.Receive(buffer, sizeof buffer), -1);
    EXPECT_GE(SteadyClock::now() - started, 200ms);
    EXPECT_TRUE(socket_.IsOpen());
}

// The pieces arrive 50 ms apart, each within the 200 ms receive limit and all within the 5 s
// deadline.
TEST_F(TcpSocketTest, ReceiveExactWaitsForEveryPiece) {
    PeerSends("ab");
    std::thread later([this] {
        std::this_thread::sleep_for(50ms);
        PeerSends("cd");
        std::this_thread::sleep_for(50ms);
        PeerSends("ef");
    });
    char buffer[6];
    EXPECT_EQ(RaisedText([&] {
                  EXPECT_TRUE(socket_.ReceiveExactUntil(buffer, sizeof buffer,
                                                        SteadyClock::now() + 5s, noStop_));
              }),
              "");
    later.join();
    EXPECT_EQ(std::string(buffer, 6), "abcdef");
}

// Open gives each case a fresh connection, since the previous case closed it. The expected texts
// pass through Utf8ToAnsi to match the text the error carries.
TEST_F(TcpSocketTest, ReceiveExactClosesAndRaisesTheLinkTexts) {
    const struct {
        const char* what;
        bool peerCloses;
        const char* text;
    } cases[] = {{"peer closes halfway", true, "服务端主动断开关闭"},
                 {"peer stops halfway", false, "服务端响应超时"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Open();
        PeerSends("ab");
        if (c.peerCloses)
            shutdown(peer_, SHUT_WR);
        char buffer[4];
        EXPECT_EQ(RaisedText([&] {
                      socket_.ReceiveExactUntil(buffer, sizeof buffer, SteadyClock::now() + 200ms,
                                                noStop_);
                  }),
                  plat::Utf8ToAnsi(c.text));
        EXPECT_FALSE(socket_.IsOpen());
    }
}

// A byte every 20 ms never lets one wait reach the 200 ms limit, yet the 200 ms deadline ends the
// call long before 40 bytes arrive.
TEST_F(TcpSocketTest, ReceiveExactUntilBoundsTheWholeReceiveHoweverTheBytesTrickle) {
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        for (int i = 0; i < 40 && !done; ++i) {
            send(peer_, "x", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(20ms);
        }
    });
    char buffer[40];
    EXPECT_EQ(RaisedText([&] {
                  socket_.ReceiveExactUntil(buffer, sizeof buffer, SteadyClock::now() + 200ms,
                                            noStop_);
              }),
              plat::Utf8ToAnsi("服务端响应超时"));
    done = true;
    trickle.join();
    EXPECT_FALSE(socket_.IsOpen());
}

// A stop after 50 ms ends the wait long before the 60 s deadline: false, no exception, and the
// connection stays open.
TEST_F(TcpSocketTest, ReceiveExactUntilEndsAtOnceOnAStopAndKeepsTheConnection) {
    PeerSends("ab");
    plat::StopSignal stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.Request();
    });
    char buffer[4];
    bool complete = true;
    EXPECT_EQ(RaisedText([&] {
                  complete = socket_.ReceiveExactUntil(buffer, sizeof buffer,
                                                       SteadyClock::now() + 60s, stop);
              }),
              "");
    stopper.join();
    EXPECT_FALSE(complete);
    EXPECT_TRUE(socket_.IsOpen());
}

// The peer never reads, so once both buffers fill the send waits out its timeout, raises, and
// closes.
TEST_F(TcpSocketTest, SendAllToAPeerThatNeverReadsTimesOutAndCloses) {
    const std::string bytes(64 * 1024 * 1024, 'x');  // beyond what both buffers hold
    EXPECT_EQ(RaisedText([&] { socket_.SendAll(bytes.data(), bytes.size()); }),
              "Connection timed out");
    EXPECT_FALSE(socket_.IsOpen());
}

TEST_F(TcpSocketTest, SendAllDeliversEveryByte) {
    const std::string bytes(256 * 1024, 'y');
    std::string got;
    // The reader drains concurrently so the sender never blocks on full buffers, and it stops at
    // the last byte or when the connection ends.
    std::thread reader([&] {
        char buffer[65536];
        ssize_t n;
        while (got.size() < bytes.size() && (n = recv(peer_, buffer, sizeof buffer, 0)) > 0)
            got.append(buffer, static_cast<size_t>(n));
    });
    EXPECT_EQ(RaisedText([&] { socket_.SendAll(bytes.data(), bytes.size()); }), "");
    reader.join();
    EXPECT_EQ(got, bytes);
}

// A socket that was never connected: the plain calls report failure, while the exact calls raise.
TEST(TcpSocketClosed, ExactCallsRaiseNotConnectedAndReadsFail) {
    TcpSocket socket;
    char buffer[4];
    EXPECT_FALSE(socket.WaitReadable(0));
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer), -1);
    EXPECT_THROW(socket.ReceiveExactUntil(buffer, sizeof buffer, SteadyClock::now() + 1s,
                                          plat::StopSignal()),
                 TcpError);
    EXPECT_THROW(socket.SendAll("x", 1), TcpError);
}

}  // namespace
