/*
 * Tests ClientSocketThread, which connects to a message service and sends a hello, any stored
 * binding and numbered keep-alives. It also reads framed messages into a handler, posts its
 * connection state to a window and pauses between attempts. A LinkPeer on the loopback address
 * plays the service. A ManualClock supplies the link's time and can hold chosen sleeps, and a
 * LinkRecorder built on that clock records posts and log lines. The first group calls ReadData and
 * the senders on a link that never connects; the second drives the thread against the scripted
 * peer.
 */
#include "console/core/client_socket_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "platform/mac_address.h"
#include "tests/console/link_peer.h"
#include "tests/console/link_recorder.h"
#include "tests/support/vectors.h"

namespace {

using common::MemoryStream;
using console::ClientSocketThread;
using console::HeadPackClient;
using testing_support::LinkMessage;
using testing_support::LinkPeer;
using testing_support::WaitFor;
using namespace std::chrono_literals;

// The window handle the link is given for its posts; one test checks that the posts go to it.
constexpr plat::WindowHandle kMainWindow = 0x4200007;

// The bytes WriteStreamStr produces for text, for comparing with a payload as sent.
std::vector<uint8_t> PayloadText(const plat::AnsiString& text) {
    MemoryStream stream;
    console::WriteStreamStr(stream, text);
    return {stream.Bytes().begin(), stream.Bytes().end()};
}

// The log text for an error in the thread's loop: the message converted from UTF-8 to ANSI,
// followed by the loop's suffix.
plat::AnsiString ExecuteLog(const char* utf8) {
    return plat::Utf8ToAnsi(utf8) + "=TClientSocketThread.Execute=";
}

class LinkFixture : public testing_support::SandboxTest {
  protected:
    // Ends the link before the base tear-down runs.
    void TearDown() override {
        StopLink();
        SandboxTest::TearDown();
    }

    void StartLink(bool listening = true,
                   console::LinkTimings timings = testing_support::FastTimings()) {
        // The peer is made first because the link is given its port; with listening false,
        // attempts are refused until Listen.
        peer_ = std::make_unique<LinkPeer>(listening);
        link_ = std::make_unique<ClientSocketThread>(kMainWindow, "127.0.0.1", peer_->Port(),
                                                     testing_support::kTestLinkKey,
                                                     recorder_.Environment(timings));
    }

    // Ends the link's thread, before the locals its handler uses go.
    void StopLink() {
        // Release lets any held sleep return; without it, a link parked in a held pause could keep
        // the reset waiting for its thread.
        clock_.Release();
        link_.reset();
    }

    // A link that never connects: its attempts are refused, and the pause after the first one
    // lasts until the test ends.
    void StartUnreachableLink() {
        // Holding the failed-attempt length makes that pause wait for Release, so the link tries
        // once and then parks.
        clock_.Hold(ClientSocketThread::kPauseAfterFailedAttemptMs);
        StartLink(false);
    }

    // The same, once the link sits in that pause.
    void StartParkedLink() {
        StartUnreachableLink();
        // Blocks until the link's thread sits in the held sleep, so later calls find it down and
        // idle.
        clock_.WaitHeld();
    }

    // Accepts the link's connection and reads its hello.
    void Connect() {
        ASSERT_TRUE(peer_->Accept());
        auto hello = peer_->Read();
        ASSERT_TRUE(hello);
        ASSERT_EQ(hello->head.Msg_Id, console::kMsgHello);
    }

    // The pauses after errors: every sleep longer than a cycle's (in the tests that look at
    // them, no attempt fails).
    std::vector<uint32_t> ErrorPauses() const {
        // Sleeps of kCyclePauseMs or less are ordinary cycles and are left out.
        std::vector<uint32_t> pauses;
        for (uint32_t ms : clock_.Sleeps())
            if (ms > ClientSocketThread::kCyclePauseMs)
                pauses.push_back(ms);
        return pauses;
    }

    std::vector<plat::AnsiString> LogTexts() const {
        std::vector<plat::AnsiString> texts;
        for (const auto& entry : recorder_.Logs())
            texts.push_back(entry.first);
        return texts;
    }

    // The service accepts the link's next connection and closes it at once.
    void AcceptAndClose() {
        ASSERT_TRUE(peer_->Accept());
        peer_->Close();
    }

    // The wParam of each post in order: 1 when connected, 0 when disconnected.
    std::vector<uint32_t> States() const {
        std::vector<uint32_t> states;
        for (const auto& p : recorder_.Posts())
            states.push_back(static_cast<uint32_t>(p.wParam));
        return states;
    }

    testing_support::ManualClock clock_;
    // Declared after clock_, so it is built from a clock that already exists.
    testing_support::LinkRecorder recorder_{clock_};
    std::unique_ptr<LinkPeer> peer_;
    // Declared last, so it is destroyed before the peer, recorder and clock it was set up with.
    std::unique_ptr<ClientSocketThread> link_;
};

// ---- Reading a received message ----

// The reader runs on the test's thread. A link that never connects never reads, whatever its
// own thread is doing meanwhile, so nothing here waits for that thread.
class LinkReadDataThreadedTest : public LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        // The link never connects, so ReadData and the senders can be called from the test's
        // thread.
        StartUnreachableLink();
    }

    static MemoryStream Message(uint32_t msgId, int32_t msgSize, const std::vector<uint8_t>& tail) {
        MemoryStream stream;
        // The header is 24 bytes long. Only the id and size are set, and the other four fields are
        // zero.
        console::WriteHead(stream, HeadPackClient{msgId, msgSize, 0, 0, 0, 0});
        stream.Write(tail.data(), tail.size());
        return stream;
    }
};

TEST_F(LinkReadDataThreadedTest, KeepAliveEchoOnlySetsTheLivenessTick) {
    int calls = 0;
    link_->SetOnEventReadData([&](MemoryStream&, const HeadPackClient&) { ++calls; });
    // A size of -2 read as unsigned is the tick 0xFFFFFFFE. The payload after the header is not
    // looked at.
    MemoryStream echo = Message(console::kMsgKeepAlive, -2, PayloadText("ignored"));
    link_->ReadData(echo);
    // An echo's MsgSize becomes the liveness tick, and the handler is not called.
    EXPECT_EQ(link_->RevcKeepAlive(), 0xFFFFFFFEu);
    EXPECT_EQ(calls, 0);
}

TEST_F(LinkReadDataThreadedTest, OtherMessagesReachTheHandlerAfterTheHeader) {
    std::vector<std::pair<size_t, size_t>> seen;  // position, size
    plat::AnsiString text;
    HeadPackClient head;
    link_->SetOnEventReadData([&](MemoryStream& s, const HeadPackClient& h) {
        seen.emplace_back(s.Position(), s.Size());
        head = h;
        if (h.Msg_Id == console::kMsgPush)
            console::ReadStreamStr(s, text);
    });
    MemoryStream bare = Message(console::kMsgBinding, 9, {});
    bare.SetPosition(24);  // ReadData reads from the start whatever the position
    link_->ReadData(bare);
    MemoryStream push = Message(console::kMsgPush, 0, PayloadText("{\"Cmd\":3}"));
    link_->ReadData(push);
    MemoryStream unknown = Message(7777, 0, {});
    link_->ReadData(unknown);

    ASSERT_EQ(seen.size(), 3u);
    // The bare message is only a header, so the handler gets it positioned at its end: 24 of 24.
    EXPECT_EQ(seen[0], std::make_pair(size_t{24}, size_t{24}));  // at its end
    // The push reaches the handler right after its header, where the payload string begins.
    EXPECT_EQ(seen[1].first, 24u);
    EXPECT_EQ(text, "{\"Cmd\":3}");
    // An unknown id still reaches the handler, and it is the last head seen.
    EXPECT_EQ(head.Msg_Id, 7777u);
    // None of the three is a keep-alive, so the liveness tick keeps its starting value 0.
    EXPECT_EQ(link_->RevcKeepAlive(), 0u);
}

TEST_F(LinkReadDataThreadedTest, WithoutHandlerTheMessageIsDropped) {
    MemoryStream push = Message(console::kMsgPush, 0, PayloadText("x"));
    // No handler is set yet, so the message goes nowhere and nothing is logged.
    link_->ReadData(push);
    int calls = 0;
    link_->SetOnEventReadData([&](MemoryStream&, const HeadPackClient&) { ++calls; });
    // An empty function counts as no handler.
    link_->SetOnEventReadData({});
    link_->ReadData(push);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(recorder_.Logs().empty());
}

TEST_F(LinkReadDataThreadedTest, HandlerExceptionIsLoggedAndReadingGoesOn) {
    int calls = 0;
    link_->SetOnEventReadData([&](MemoryStream&, const HeadPackClient&) {
        if (++calls == 1)
            throw std::runtime_error("boom");
    });
    MemoryStream push = Message(console::kMsgPush, 0, {});
    // The first call throws, and ReadData logs what() with its own suffix as an error and returns.
    // The second read therefore calls the handler again.
    link_->ReadData(push);
    link_->ReadData(push);
    EXPECT_EQ(calls, 2);
    const auto logs = recorder_.Logs();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].first, "boom=TClientSocketThread.ReadData=");
    EXPECT_EQ(logs[0].second, common::LogType::ltError);
}

TEST_F(LinkReadDataThreadedTest, NothingIsQueuedWhileDisconnected) {
    // While down, neither sender queues anything; the threaded test shows that the binding is
    // stored for later.
    link_->SendMsgId("m-1");
    link_->SendWbAcc("a001", 83);
    EXPECT_EQ(link_->QueuedFrames(), 0u);
    EXPECT_EQ(link_->ConState(), 0);
    EXPECT_TRUE(recorder_.Posts().empty());  // no connection was ever up
}

TEST_F(LinkReadDataThreadedTest, TestFileMissingRaisesAndQueuesNothing) {
    // 345.rar is not in the sandbox folder, so the test-file send throws before queuing.
    EXPECT_THROW(link_->SendCheShiFile(), std::runtime_error);
    EXPECT_EQ(link_->QueuedFrames(), 0u);
}

// ---- The thread against a scripted message service ----

class LinkThreadedTest : public LinkFixture {};

TEST_F(LinkThreadedTest, AfterConnectHelloThenStoredBindingThenKeepAlive1) {
    // Parks the link after one refused attempt, so both sends below reach a link that is down.
    StartParkedLink();
    link_->SendWbAcc("a001", 83);  // stored while down, sent after the connect
    link_->SendMsgId("lost");      // built while down: never sent
    // With the peer now listening, the release lets the paused link try again and connect.
    peer_->Listen();
    clock_.Release();

    ASSERT_TRUE(peer_->Accept());
    auto hello = peer_->Read();
    auto binding = peer_->Read();
    auto keepAlive = peer_->Read();
    ASSERT_TRUE(hello && binding && keepAlive);

    // The connected post's tick is the same value the hello carries in its size field.
    ASSERT_TRUE(recorder_.WaitPosts(1));
    const auto connected = recorder_.Posts()[0];
    EXPECT_EQ(connected.message, plat::WM_CONSTATE);
    EXPECT_EQ(connected.wParam, 1u);
    EXPECT_EQ(connected.lParam, 0);
    EXPECT_EQ(recorder_.Windows()[0], kMainWindow);

    EXPECT_EQ(hello->head.Msg_Id, console::kMsgHello);
    EXPECT_EQ(static_cast<uint32_t>(hello->head.MsgSize), connected.tick);
    // The hello's payload is the MAC address written as a stream string.
    EXPECT_EQ(hello->payload(), PayloadText(plat::GetMacAddress()));

    // The binding's plain message is the known vector's, but for the tick.
    auto expected = testing_support::HexToBytes(
        "8a170000d007000000000000000000000000000000000000040000006130303153000000");
    auto plain = binding->plain;
    // Bytes 4 to 7 hold the tick, which the known vector does not share, so both sides are zeroed
    // there and the rest must match exactly.
    std::fill(plain.begin() + 4, plain.begin() + 8, 0);
    std::fill(expected.begin() + 4, expected.begin() + 8, 0);
    EXPECT_EQ(plain, expected);

    EXPECT_EQ(keepAlive->head.Msg_Id, console::kMsgKeepAlive);
    // Keep-alives count up in FResult from 1 on each connection, and this one is a bare 24-byte
    // header.
    EXPECT_EQ(keepAlive->head.FResult, 1);
    EXPECT_EQ(keepAlive->plain.size(), 24u);
    EXPECT_EQ(keepAlive->head.MsgBype | keepAlive->head.FResult1 | keepAlive->head.FResult2, 0);

    // Later frames are keep-alives only: the acknowledgement built while down never comes.
    for (int i = 0; i < 2; ++i) {
        auto next = peer_->Read();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->head.Msg_Id, console::kMsgKeepAlive);
        // Sending the head back is the echo that keeps the link's liveness tick fresh.
        peer_->Send(next->head);
    }
}

TEST_F(LinkThreadedTest, EchoedKeepAlivesRun1To8AndRestartAfterPeerCloseAndPause) {
    StartLink();
    Connect();
    std::vector<uint32_t> ticks;
    for (int expected = 1; expected <= 8; ++expected) {
        // ReadUntil skips other frames, such as the hello, until a keep-alive arrives.
        auto keepAlive = peer_->ReadUntil(console::kMsgKeepAlive);
        ASSERT_TRUE(keepAlive);
        EXPECT_EQ(keepAlive->head.FResult, expected);
        ticks.push_back(static_cast<uint32_t>(keepAlive->head.MsgSize));
        peer_->Send(keepAlive->head);  // the echo carries the tick back
    }
    // A keep-alive goes out on the first cycle more than 5000 ms after the last one, which with
    // this clock is 5100 ms.
    EXPECT_EQ(ticks[1] - ticks[0], 5100u);  // the first cycle more than 5000 ms later
    // The eight keep-alives span more than the liveness limit, yet the echoes keep the connection
    // up.
    EXPECT_GT(ticks.back() - ticks.front(), ClientSocketThread::kLivenessLimitMs);
    EXPECT_EQ(States(), std::vector<uint32_t>{1});  // still up after more than 30 s
    // The link has read at least the sixth echo; later ones may still be on their way.
    EXPECT_GE(link_->RevcKeepAlive(), ticks[5]);

    peer_->Close();  // the service closes: an exception in the connection
    // This loss is logged as an error, unlike a liveness drop or a bad frame.
    ASSERT_TRUE(recorder_.WaitLogs(1));
    EXPECT_EQ(recorder_.Logs()[0].first, ExecuteLog("服务端主动断开关闭"));
    EXPECT_EQ(recorder_.Logs()[0].second, common::LogType::ltError);
    ASSERT_TRUE(peer_->Accept());
    ASSERT_TRUE(recorder_.WaitPosts(3));
    const auto posts = recorder_.Posts();
    // The link goes down, then up again after the first error pause.
    EXPECT_EQ(States(), (std::vector<uint32_t>{1, 0, 1}));
    EXPECT_EQ(posts[2].tick - posts[1].tick, ClientSocketThread::kFirstPauseAfterErrorMs);

    auto hello = peer_->Read();
    auto keepAlive = peer_->Read();  // no binding stored: the keep-alive comes second
    ASSERT_TRUE(hello && keepAlive);
    EXPECT_EQ(keepAlive->head.Msg_Id, console::kMsgKeepAlive);
    // The count restarts at 1 on the new connection.
    EXPECT_EQ(keepAlive->head.FResult, 1);
}

TEST_F(LinkThreadedTest, NoEchoDropsTheConnectionAfter30sAndReconnects100msLater) {
    StartLink();
    Connect();
    // Nothing is echoed, so the liveness limit ends the connection; the wait allows 20 s of real
    // time.
    ASSERT_TRUE(recorder_.WaitPosts(3, 20s));
    const auto posts = recorder_.Posts();
    EXPECT_EQ(States(), (std::vector<uint32_t>{1, 0, 1}));
    EXPECT_EQ(posts[1].tick - posts[0].tick, 30100u);  // first cycle beyond 30000 ms
    EXPECT_EQ(posts[2].tick - posts[1].tick, ClientSocketThread::kPauseAfterCloseMs);
    EXPECT_TRUE(peer_->WaitClosed());
    // A liveness drop is not logged.
    EXPECT_TRUE(recorder_.Logs().empty());
}

TEST_F(LinkThreadedTest, UnreachableServiceIsTriedAgainAfter3sWithoutLogOrState) {
    StartLink(false);
    // Three refused attempts, each followed only by the failed-attempt pause.
    ASSERT_TRUE(WaitFor([&] { return clock_.Sleeps().size() >= 3; }));
    for (uint32_t ms : clock_.Sleeps())
        EXPECT_EQ(ms, ClientSocketThread::kPauseAfterFailedAttemptMs);
    EXPECT_TRUE(recorder_.Posts().empty());
    EXPECT_TRUE(recorder_.Logs().empty());
    peer_->Listen();
    // Once the peer listens, the next attempt connects and posts 1.
    EXPECT_TRUE(recorder_.WaitPosts(1));
}

TEST_F(LinkThreadedTest, FrameStoppingHalfwayTimesOutAndReconnectsAfterThePause) {
    StartLink();
    Connect();
    peer_->SendRaw({0x2C, 0, 0, 0, 0x18, 0, 0, 0});  // 8 of 44 bytes
    // The rest of the frame never comes, so the receive time-out ends the connection and is
    // logged.
    ASSERT_TRUE(recorder_.WaitLogs(1));
    EXPECT_EQ(recorder_.Logs()[0].first, ExecuteLog("服务端响应超时"));
    ASSERT_TRUE(recorder_.WaitPosts(3));
    const auto posts = recorder_.Posts();
    EXPECT_EQ(posts[1].wParam, 0u);
    EXPECT_EQ(posts[2].tick - posts[1].tick, ClientSocketThread::kFirstPauseAfterErrorMs);
}

TEST_F(LinkThreadedTest, ServiceThatAcceptsAndClosesGetsDoublingPausesAndOneLogLine) {
    // Holding the 60000 ms pause parks the link the first time the doubling reaches its cap.
    clock_.Hold(ClientSocketThread::kLongestPauseAfterErrorMs);
    StartLink();
    for (int i = 0; i < 6; ++i)
        AcceptAndClose();
    ASSERT_TRUE(WaitFor([&] { return ErrorPauses().size() == 6; }, 30s));
    // The pause doubles from 3000 after each failure; the sixth would be 96000 and is capped at
    // 60000.
    EXPECT_EQ(ErrorPauses(), (std::vector<uint32_t>{3000, 6000, 12000, 24000, 48000, 60000}));
    clock_.Release();
    // After the release, a seventh failure stays at the cap.
    AcceptAndClose();
    ASSERT_TRUE(WaitFor([&] { return ErrorPauses().size() == 7; }));
    EXPECT_EQ(ErrorPauses().back(), ClientSocketThread::kLongestPauseAfterErrorMs);

    // Connected at 0, 3 and 9 s in the first 10 s.
    const auto posts = recorder_.Posts();
    // The link connects at 0, at 0+3000 = 3000 and at 3000+6000 = 9000; the next connect, at
    // 9000+12000 = 21000, falls outside.
    const auto connectsIn10s = std::count_if(posts.begin(), posts.end(), [&](const auto& p) {
        return p.wParam == 1 && p.tick - posts[0].tick < 10000;
    });
    EXPECT_EQ(connectsIn10s, 3);

    // Stopping the link makes it write out the repeats it is still counting.
    link_->Terminate();
    ASSERT_TRUE(WaitFor([&] { return link_->Finished(); }));
    const auto line = ExecuteLog("服务端主动断开关闭");
    // The first close is logged in full, and the six identical lines after it are folded into one
    // count line.
    EXPECT_EQ(LogTexts(), (std::vector<plat::AnsiString>{line, line + " (6 more times)"}));
}

TEST_F(LinkThreadedTest, AnAcceptedBindingOrAKeepAliveEchoStartsThePausesAgain) {
    const auto line = ExecuteLog("服务端主动断开关闭");
    const struct {
        const char* what;
        bool echo;  // else the binding's acceptance
        std::vector<uint32_t> pauses;
        std::vector<plat::AnsiString> logs;
    } cases[] = {
        {"binding accepted", false, {3000, 6000, 3000}, {line, line + " (1 more times)", line}},
        {"keep-alive echoed", true, {6000, 12000, 3000}, {line + " (2 more times)", line}},
    };
    // Both cases run on one link, so pauses and lines add up and each case checks only its own
    // tail.
    StartLink();
    size_t pauses = 0;
    size_t logs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Two connections closed at once raise the pause, for example 3000 then 6000 in the first
        // case.
        AcceptAndClose();
        AcceptAndClose();
        Connect();
        if (c.echo) {
            auto keepAlive = peer_->ReadUntil(console::kMsgKeepAlive);
            ASSERT_TRUE(keepAlive);
            peer_->Send(keepAlive->head);
        } else {
            // A binding head sent by the service counts as the binding's acceptance.
            peer_->Send(HeadPackClient{console::kMsgBinding, 0, 0, 0, 0, 0});
        }
        // After the acceptance or echo, this close gets the first pause again, 3000. Its line is
        // logged anew after the count line for the repeats before it.
        peer_->Close();
        // In the second case the pauses go on from the last 3000 to 6000 and 12000. The two
        // repeats of the line logged at the end of the first case make "(2 more times)".
        pauses += c.pauses.size();
        logs += c.logs.size();
        ASSERT_TRUE(
            WaitFor([&] { return ErrorPauses().size() == pauses && LogTexts().size() == logs; }));
        const auto allPauses = ErrorPauses();
        const auto allLogs = LogTexts();
        EXPECT_EQ(std::vector<uint32_t>(allPauses.end() - c.pauses.size(), allPauses.end()),
                  c.pauses);
        EXPECT_EQ(std::vector<plat::AnsiString>(allLogs.end() - c.logs.size(), allLogs.end()),
                  c.logs);
    }
}

TEST_F(LinkThreadedTest, AFrameThatTricklesEndsByItsOverallLimit) {
    auto handled = std::make_shared<std::atomic<bool>>(false);
    StartLink();  // a frame has 1 s in all
    link_->SetOnEventReadData([handled](MemoryStream&, const HeadPackClient&) { *handled = true; });
    // Two closes put a line and its repeat before the time-out; the count line is written before
    // the different line.
    AcceptAndClose();
    AcceptAndClose();
    Connect();
    // One byte every 100 ms: no single wait comes near the limit, the whole frame does.
    const auto frame = testing_support::EncodeMessage(
        HeadPackClient{console::kMsgPush, 0, 0, 0, 0, 0}, PayloadText("{\"Cmd\":3}"));
    // Sending stops once three lines are logged; at 100 ms a byte the frame cannot finish within
    // its 1 s.
    for (size_t i = 0; i < frame.size() && recorder_.Logs().size() < 3; ++i) {
        peer_->SendRaw({frame[i]});
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(recorder_.WaitLogs(3));
    const auto closed = ExecuteLog("服务端主动断开关闭");
    EXPECT_EQ(LogTexts(), (std::vector<plat::AnsiString>{closed, closed + " (1 more times)",
                                                         ExecuteLog("服务端响应超时")}));
    // The handler never sees a frame that was ended by the time-out.
    EXPECT_FALSE(*handled);
}

TEST_F(LinkThreadedTest, StopDuringAHalfFrameEndsTheLinkAtOnce) {
    auto timings = testing_support::FastTimings();
    timings.receiveTimeoutMs = 20000;  // far beyond the wait for the end below
    // Holding the cycle pause puts the half frame in place before the next cycle reads.
    clock_.Hold(ClientSocketThread::kCyclePauseMs);
    StartLink(true, timings);
    Connect();
    clock_.WaitHeld();                               // after the first cycle
    peer_->SendRaw({0x2C, 0, 0, 0, 0x18, 0, 0, 0});  // 8 of 44 bytes
    clock_.Release();
    // The next cycle sends keep-alive 1 and then reads the frame.
    auto keepAlive = peer_->Read();
    ASSERT_TRUE(keepAlive);
    EXPECT_EQ(keepAlive->head.Msg_Id, console::kMsgKeepAlive);
    // The stop arrives while the thread waits for the rest of the frame.
    link_->Terminate();
    ASSERT_TRUE(WaitFor([&] { return link_->Finished(); }));
    // The link posts its disconnect and ends without a time-out or a log line.
    EXPECT_EQ(States(), (std::vector<uint32_t>{1, 0}));
    EXPECT_TRUE(recorder_.Logs().empty());
}

TEST_F(LinkThreadedTest, BadFramesEndTheConnectionQuietly) {
    // Cipher bytes reused by the cases whose length prefix passes.
    const std::string cipher = "5a2745f13b1caa7c2a7c94c128d9501622199bb3036eea35ec90955e817f08cf";
    const struct {
        const char* what;
        std::string hex;  // only what is sent: a refused length is not followed by more
    } cases[] = {
        {"length 0", "00000000"},
        {"length 43", "2b000000"},
        {"length above the maximum", "01000001"},
        {"length 4 GiB - 1", "ffffffff"},
        {"cipher text not whole blocks", "2d0000001800000000000000" + cipher + "00"},
        {"plain length below the header", "2c0000001700000000000000" + cipher},
        {"plain length above the cipher text", "2c0000002100000000000000" + cipher},
    };
    StartLink();
    // Starts with the first connect's post; each case adds a disconnect and a reconnect.
    size_t expectedPosts = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Accepts the connection left by the previous case's reconnect.
        Connect();
        peer_->SendRaw(testing_support::HexToBytes(c.hex));
        EXPECT_TRUE(peer_->WaitClosed());
        expectedPosts += 2;
        ASSERT_TRUE(recorder_.WaitPosts(expectedPosts));
        const auto posts = recorder_.Posts();
        EXPECT_EQ(posts[expectedPosts - 2].wParam, 0u);
        // Each bad frame is followed by the close pause, not an error pause.
        EXPECT_EQ(posts[expectedPosts - 1].tick - posts[expectedPosts - 2].tick,
                  ClientSocketThread::kPauseAfterCloseMs);
    }
    // Not a receive time-out, not an exception: nothing logged.
    EXPECT_TRUE(recorder_.Logs().empty());
}

TEST_F(LinkThreadedTest, HandlerExceptionDoesNotEndTheConnection) {
    struct Seen {
        std::atomic<int> calls{0};
        std::atomic<bool> second{false};
    };
    auto seen = std::make_shared<Seen>();  // outlives the test body if the link does
    StartLink();
    link_->SetOnEventReadData([seen](MemoryStream&, const HeadPackClient& h) {
        // The first push makes the handler throw; the second, with FResult1 set to 2, must still
        // arrive.
        if (++seen->calls == 1)
            throw std::runtime_error("handler failed");
        seen->second = h.FResult1 == 2;
    });
    Connect();
    peer_->Send(HeadPackClient{console::kMsgPush, 0, 0, 0, 1, 0}, PayloadText("{}"));
    peer_->Send(HeadPackClient{console::kMsgPush, 0, 0, 0, 2, 0}, PayloadText("{}"));
    ASSERT_TRUE(WaitFor([&] { return seen->second.load(); }));
    ASSERT_EQ(recorder_.Logs().size(), 1u);
    EXPECT_EQ(recorder_.Logs()[0].first, "handler failed=TClientSocketThread.ReadData=");
    // The connection stayed up throughout.
    EXPECT_EQ(States(), std::vector<uint32_t>{1});
}

TEST_F(LinkThreadedTest, FramesWaitingWhenTheConnectionEndsAreNeverSent) {
    clock_.Hold(ClientSocketThread::kCyclePauseMs);  // parks the link after its first cycle
    StartLink();
    Connect();
    clock_.WaitHeld();
    // Both messages are queued while the link is parked between cycles.
    link_->SendMsgId("first");
    link_->SendMsgId("second");
    clock_.Advance(ClientSocketThread::kLivenessLimitMs + 1000);  // the next cycle drops it
    clock_.Release();

    // The next cycle sends keep-alive 1, queued first, and then ends the connection.
    auto keepAlive = peer_->Read();
    ASSERT_TRUE(keepAlive);
    EXPECT_EQ(keepAlive->head.Msg_Id, console::kMsgKeepAlive);
    // The queued messages are lost with the connection, and the read ends at the close.
    EXPECT_FALSE(peer_->Read());
    Connect();
    // Only keep-alives come on the new connection, because the old queue is gone.
    for (int i = 0; i < 3; ++i) {
        auto next = peer_->Read();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->head.Msg_Id, console::kMsgKeepAlive);
        peer_->Send(next->head);
    }
}

TEST_F(LinkThreadedTest, OnlyABindingWithAccountAndIdIsSentAgainAfterReconnect) {
    const struct {
        plat::AnsiString acc;
        int32_t id;
        bool resent;
    } cases[] = {{"", 5, false}, {"acc", 0, false}, {"a001", 83, true}};
    StartLink();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.acc + "/" + std::to_string(c.id));
        Connect();
        link_->SendWbAcc(c.acc, c.id);  // queued while connected, whatever it holds
        auto sent = peer_->ReadUntil(console::kMsgBinding);
        ASSERT_TRUE(sent);
        // The binding's payload is 8 bytes plus the account's characters.
        EXPECT_EQ(sent->payload().size(), 8 + c.acc.size());
        peer_->Close();
        ASSERT_TRUE(peer_->Accept());
        ASSERT_TRUE(peer_->Read());  // hello
        auto second = peer_->Read();
        ASSERT_TRUE(second);
        // After the hello comes the stored binding, or a keep-alive when none was kept.
        EXPECT_EQ(second->head.Msg_Id, c.resent ? console::kMsgBinding : console::kMsgKeepAlive);
        peer_->Close();
    }
}

TEST_F(LinkThreadedTest, StopDuringThePauseEndsItAtOnceWithoutAnotherAttempt) {
    StartParkedLink();  // held in the pause until the test ends
    link_->Terminate();
    // The peer now listens, so any new attempt would be accepted, and none must come.
    peer_->Listen();
    ASSERT_TRUE(WaitFor([&] { return link_->Finished(); }));
    // No connection within 200 ms and no posts show that the stop ended the pause without another
    // try.
    EXPECT_FALSE(peer_->Accept(200ms));
    EXPECT_TRUE(recorder_.Posts().empty());
}

TEST_F(LinkThreadedTest, StopWhileConnectedPostsDisconnectedAndEndsAtOnce) {
    StartLink();
    Connect();
    link_->Terminate();
    ASSERT_TRUE(WaitFor([&] { return link_->Finished(); }));
    EXPECT_EQ(States(), (std::vector<uint32_t>{1, 0}));
    // The stop cuts the closing pause short.
    EXPECT_EQ(clock_.TickCount(), recorder_.Posts()[1].tick);
    EXPECT_TRUE(peer_->WaitClosed());
    EXPECT_TRUE(recorder_.Logs().empty());
}

TEST_F(LinkThreadedTest, FullQueueDropsTheLinkThreadsOwnFrameAndHoldsOtherPushers) {
    struct Handler {
        std::atomic<bool> entered{false};
        std::atomic<bool> release{false};
        std::atomic<bool> ownReturned{false};
    };
    auto state = std::make_shared<Handler>();
    // Whatever happens below, the handler does not stay in its wait.
    auto releaseAtEnd = std::shared_ptr<void>(nullptr, [state](void*) { state->release = true; });
    StartLink();
    ClientSocketThread* link = link_.get();
    // The handler keeps the link thread busy while the queue fills, then sends from that thread.
    link_->SetOnEventReadData([state, link](MemoryStream&, const HeadPackClient&) {
        state->entered = true;
        while (!state->release)
            std::this_thread::sleep_for(1ms);
        link->SendMsgId("own");  // on the link thread, with the queue full
        state->ownReturned = true;
    });
    Connect();
    peer_->Send(HeadPackClient{console::kMsgPush, 0, 0, 0, 0, 0}, PayloadText("{}"));
    ASSERT_TRUE(WaitFor([&] { return state->entered.load(); }));
    // Fills the queue from the test's thread up to its depth.
    while (link_->QueuedFrames() < ClientSocketThread::kSendQueueDepth)
        link_->SendMsgId("filler");

    std::atomic<bool> pusherDone{false};
    // A send from another thread with the queue full waits for room instead of dropping its frame.
    std::thread pusher([&] {
        link->SendMsgId("waiting");
        pusherDone = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(pusherDone);  // another thread waits for room

    state->release = true;
    EXPECT_TRUE(WaitFor([&] { return state->ownReturned.load(); }));
    // The link thread's own send finds the queue full and drops its frame with an error line
    // instead of waiting.
    EXPECT_TRUE(recorder_.WaitLogs(1));
    const auto logs = recorder_.Logs();
    // Checked before indexing, since EXPECT does not stop the test.
    if (!logs.empty()) {
        EXPECT_EQ(logs[0].first, "send queue full, frame dropped=AddSendCmd=");
        EXPECT_EQ(logs[0].second, common::LogType::ltError);
    }
    EXPECT_TRUE(WaitFor([&] { return pusherDone.load(); }));  // room after the next send
    // A pusher still waiting is let go when the connection ends.
    link_->Terminate();
    EXPECT_TRUE(WaitFor([&] { return link_->Finished(); }));
    pusher.join();
}

TEST_F(LinkThreadedTest, TestFileGoesOutAsItIsWithoutTick) {
    // The file's bytes, a zero byte among them, must arrive unchanged.
    const std::string bytes("\x00\x01rar-bytes\xff", 12);
    WriteFile(Folder() / "345.rar", bytes);
    StartLink();
    Connect();
    link_->SendCheShiFile();
    auto message = peer_->ReadUntil(console::kMsgTestFile);
    ASSERT_TRUE(message);
    // Unlike other frames, the test file carries no tick, so MsgSize is 0.
    EXPECT_EQ(message->head.MsgSize, 0);
    EXPECT_EQ(message->payload(), std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace
