/*
 * Tests the console's link to the billing host. It covers reading the host from dovad.ini, the
 * fixed timings and constants, running without a link key, the connection-state texts and posts,
 * and a full start, bind and free run against a local peer. The fixture clears recorded posts and
 * secret reports before each test. It frees the client socket and clears the login account
 * afterwards, so no thread or login carries into the next test.
 */
#include "console/core/tcp_client.h"

#include <gtest/gtest.h>

#include "common/secrets.h"
#include "console/core/connection_state.h"
#include "console/core/login_account.h"
#include "tests/console/link_peer.h"
#include "tests/console/recorded_window_messages.h"
#include "tests/support/sandbox.h"

namespace {

using testing_support::LinkPeer;
using testing_support::RecordedPosts;
using testing_support::WaitFor;

// An arbitrary handle, compared only against the window of each recorded post.
constexpr plat::WindowHandle kMainWindow = 0x3a00001;

class TcpClientTest : public testing_support::SandboxTest {
  protected:
    void SetUp() override {
        SandboxTest::SetUp();
        testing_support::ClearRecordedPosts();
        common::ResetSecretReportsForTesting();
    }
    // The socket thread is freed before the sandbox folder goes.
    void TearDown() override {
        console::FreeClientSocket();
        console::SetLoginWbAcc("");
        SandboxTest::TearDown();
    }
    // Writes msgurl under [msg] with CRLF line ends, replacing any earlier file.
    void WriteHostSetting(const std::string& value) {
        WriteFile(Folder() / "dovad.ini", "[msg]\r\nmsgurl=" + value + "\r\n");
    }
};

TEST_F(TcpClientTest, HostComesFromDovadIniWithEveryLowerCaseSchemeRemoved) {
    EXPECT_EQ(console::ReadLinkHost(), "127.0.0.1");  // no file
    const struct {
        std::string setting, host;
    } cases[] = {
        {"http://10.0.0.5", "10.0.0.5"},
        {"10.0.0.5", "10.0.0.5"},
        {"HTTP://10.0.0.5", "HTTP://10.0.0.5"},
        {"http://billing:8080/x", "billing:8080/x"},
        {"http://http://a", "a"},
        {"https://a", "https://a"},
        {"hthttp://tp://a", "http://a"},  // a removal does not make a new occurrence
    };
    for (const auto& c : cases) {
        WriteHostSetting(c.setting);
        EXPECT_EQ(console::ReadLinkHost(), c.host) << c.setting;
    }
}

// The link's fixed values, as the console runs it. The thread tests use short real-time waits
// and take the class's own constants as their expectations, so only this pins them down.
TEST_F(TcpClientTest, TheLinkRunsWithItsFixedValues) {
    using console::ClientSocketThread;
    const console::LinkTimings timings = console::ProductionLinkEnvironment().timings;
    EXPECT_EQ(timings.connectTimeoutMs, 3000);
    EXPECT_EQ(timings.dataWaitMs, 100);
    EXPECT_EQ(timings.receiveTimeoutMs, 30000);
    EXPECT_EQ(timings.sendTimeoutMs, 10000);
    EXPECT_EQ(console::kLinkPort, 8885);
    EXPECT_EQ(ClientSocketThread::kSendQueueDepth, 2000u);
    EXPECT_EQ(ClientSocketThread::kPauseAfterFailedAttemptMs, 3000u);
    EXPECT_EQ(ClientSocketThread::kCyclePauseMs, 100u);
    EXPECT_EQ(ClientSocketThread::kPauseAfterCloseMs, 100u);
    EXPECT_EQ(ClientSocketThread::kFirstPauseAfterErrorMs, 3000u);
    EXPECT_EQ(ClientSocketThread::kLongestPauseAfterErrorMs, 60000u);
    EXPECT_EQ(ClientSocketThread::kKeepAliveIntervalMs, 5000u);
    EXPECT_EQ(ClientSocketThread::kLivenessLimitMs, 30000u);
}

// The sandbox has no keys.ini, so there is no link key and no thread starts. Saving the account,
// Button2Click and FreeClientSocket still run, and nothing is posted.
TEST_F(TcpClientTest, WithoutLinkKeyTheLinkStaysOffAndItsUsersStillWork) {
    console::StartClientSocket(kMainWindow);
    EXPECT_EQ(console::TcpClientThread, nullptr);
    console::LoginSaveAccWbid("acc-1", 7);
    EXPECT_EQ(console::LoginWbAcc(), "acc-1");
    console::Button2Click();
    console::FreeClientSocket();
    EXPECT_EQ(console::TcpClientThread, nullptr);
    EXPECT_TRUE(RecordedPosts().empty());
}

TEST_F(TcpClientTest, ConnectionStateTexts) {
    EXPECT_EQ(console::ConStateDisplay(1).label, "以连接");
    EXPECT_EQ(console::ConStateDisplay(1).script, "constate(1)");
    EXPECT_EQ(console::ConStateDisplay(0).label, "断开连接");
    EXPECT_EQ(console::ConStateDisplay(0).script, "constate(0)");
}

// Only a kMsgBinding header posts WM_CONSTATE to the window, with wParam 1 and lParam 0. A push
// header returns false and posts nothing.
TEST_F(TcpClientTest, BindingAcceptedPostsConnectedStateOnly) {
    EXPECT_FALSE(console::PostBindingAccepted({console::kMsgPush, 0, 0, 0, 0, 0}, kMainWindow));
    EXPECT_TRUE(RecordedPosts().empty());
    EXPECT_TRUE(console::PostBindingAccepted({console::kMsgBinding, 0, 0, 0, 0, 0}, kMainWindow));
    const auto posts = RecordedPosts();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].window, kMainWindow);
    EXPECT_EQ(posts[0].message, plat::WM_CONSTATE);
    EXPECT_EQ(posts[0].wParam, 1u);
    EXPECT_EQ(posts[0].lParam, 0);
}

class TcpClientThreadedTest : public TcpClientTest {};

TEST_F(TcpClientThreadedTest, StartBindFreeOnTheRealClock) {
    LinkPeer peer;
    WriteHostSetting("http://127.0.0.1");
    WriteFile(Folder() / "keys.ini", "[keys]\r\nlink=" + testing_support::kTestLinkKey + "\r\n");
    // The peer's port replaces the fixed link port, so the thread connects to the local peer.
    console::StartClientSocket(kMainWindow, peer.Port());
    ASSERT_NE(console::TcpClientThread, nullptr);
    // The handler is installed before the peer accepts, so the binding reply sent later reaches
    // PostBindingAccepted.
    console::TcpClientThread->SetOnEventReadData(
        [](common::MemoryStream&, const console::HeadPackClient& aPack) {
            console::PostBindingAccepted(aPack, kMainWindow);
        });
    ASSERT_TRUE(peer.Accept());
    ASSERT_TRUE(peer.ReadUntil(console::kMsgHello));

    console::Button2Click();
    auto button = peer.ReadUntil(console::kMsgBinding);
    ASSERT_TRUE(button);
    // A little-endian count of 4, the four text bytes, then one more 32-bit little-endian value.
    EXPECT_EQ(button->payload(),
              (std::vector<uint8_t>{4, 0, 0, 0, 'a', '0', '0', '1', 83, 0, 0, 0}));
    console::LoginSaveAccWbid("u9", 7);
    EXPECT_EQ(console::LoginWbAcc(), "u9");
    auto login = peer.ReadUntil(console::kMsgBinding);
    ASSERT_TRUE(login);
    // A count of 2, "u9", then the 7 given to LoginSaveAccWbid as a 32-bit little-endian value.
    EXPECT_EQ(login->payload(), (std::vector<uint8_t>{2, 0, 0, 0, 'u', '9', 7, 0, 0, 0}));

    peer.Send({console::kMsgBinding, 0, 0, 0, 0, 0});  // accepted: connected once more
    // Two posts are needed: the connected state posted earlier, and this reply's.
    ASSERT_TRUE(WaitFor([] { return RecordedPosts().size() >= 2; }));

    console::FreeClientSocket();
    EXPECT_EQ(console::TcpClientThread, nullptr);
    std::vector<uintptr_t> states;
    for (const auto& p : RecordedPosts()) {
        EXPECT_EQ(p.window, kMainWindow);
        EXPECT_EQ(p.message, plat::WM_CONSTATE);
        states.push_back(p.wParam);
    }
    // Connected twice, then 0 posted when the socket is freed.
    EXPECT_EQ(states, (std::vector<uintptr_t>{1, 1, 0}));
}

}  // namespace
