// The message layer between worker threads and the UI thread. No display needed: the layer
// runs on GLib's main context alone, so these also run under ThreadSanitizer.
#include "platform/gui/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/window_messages.h"
#include "tests/support/sandbox.h"

namespace {

using plat::WaitKeepingMessages;

// Only used as a key for registering a procedure and for posts and sends; no display window is
// created for it.
constexpr plat::WindowHandle kWindow = 0x400001;

class WindowMessagesThreaded : public ::testing::Test {
  protected:
    // Unregistered after each test, so a procedure capturing a finished test's locals is never
    // called by the next one.
    void TearDown() override { plat::UnregisterWindowProc(kWindow); }

    // Created on the test's own thread; the tests then wait on that thread, and handlers run
    // there.
    plat::gui::UiThread ui_;
};

TEST_F(WindowMessagesThreaded, PostsArriveInOrderOnTheUiThread) {
    std::vector<uintptr_t> seen;  // UI thread only
    bool allOnUi = true;
    plat::RegisterWindowProc(kWindow, [&](uint32_t message, uintptr_t w, intptr_t l) {
        // The flag only stays true if every call runs on the UI thread with the expected message
        // and lParam.
        allOnUi = allOnUi && plat::gui::IsUiThread() && message == plat::WM_CONSTATE && l == 0;
        seen.push_back(w);
        return intptr_t{0};
    });
    std::thread worker([] {
        for (uintptr_t i = 0; i < 200; ++i)
            plat::PostWindowMessage(kWindow, plat::WM_CONSTATE, i, 0);
    });
    // The posts only reach the procedure while this wait dispatches them.
    WaitKeepingMessages([&] { return seen.size() == 200; });
    worker.join();
    EXPECT_TRUE(allOnUi);
    for (uintptr_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], i);
}

TEST_F(WindowMessagesThreaded, SendReturnsTheResultOnlyAfterTheHandlerRan) {
    std::atomic<bool> handled{false};
    plat::RegisterWindowProc(kWindow, [&](uint32_t message, uintptr_t w, intptr_t l) {
        handled = true;
        // Returning message + w + l lets the final check see that the handler's own value, not a
        // default, reaches the sender.
        return static_cast<intptr_t>(message + w + l);
    });
    intptr_t result = 0;
    bool handledBeforeReturn = false;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        result = plat::SendWindowMessage(kWindow, plat::WM_TOPMSG, 2, 1);
        // handled is atomic because the UI thread writes it and the worker reads it.
        handledBeforeReturn = handled;
        finished = true;
    });
    // The worker stays blocked in its send until this wait dispatches the message.
    WaitKeepingMessages([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(result, 6031 + 2 + 1);
    EXPECT_TRUE(handledBeforeReturn);
}

TEST_F(WindowMessagesThreaded, SendOnTheUiThreadRunsAtOnce) {
    int calls = 0;
    plat::RegisterWindowProc(kWindow, [&](uint32_t, uintptr_t, intptr_t) { return ++calls; });
    // A send on the UI thread calls the procedure directly and returns its value, with no
    // queueing.
    EXPECT_EQ(plat::SendWindowMessage(kWindow, 1, 0, 0), 1);  // no loop iteration in between
    EXPECT_EQ(calls, 1);
}

TEST_F(WindowMessagesThreaded, WaitOnTheUiThreadServesAWorkerBlockedInASend) {
    // As at shutdown: the UI thread waits for a worker that is itself inside a sent message.
    std::vector<int> order;  // UI thread only
    plat::RegisterWindowProc(kWindow, [&](uint32_t message, uintptr_t, intptr_t) {
        order.push_back(static_cast<int>(message));
        return intptr_t{0};
    });
    std::atomic<bool> stopped{false};
    std::thread worker([&] {
        plat::PostWindowMessage(kWindow, 1, 0, 0);
        // Each send blocks the worker until it is handled, so the earlier post is handled first
        // and the order comes out 1, 2, 3.
        plat::SendWindowMessage(kWindow, 2, 0, 0);
        plat::SendWindowMessage(kWindow, 3, 0, 0);
        stopped = true;
    });
    // If this wait did not serve sends, the worker would never stop and the test would hang.
    WaitKeepingMessages([&] { return stopped.load(); });
    worker.join();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(WindowMessagesThreaded, HandlerWaitingInsideAMessageStillGetsLaterOnes) {
    // A handler that waits (a nested loop) must not block the messages queued after its own.
    bool secondHandled = false;
    bool secondBeforeFirstEnded = false;
    std::atomic<bool> firstStarted{false};
    plat::RegisterWindowProc(kWindow, [&](uint32_t message, uintptr_t, intptr_t) {
        if (message == 1) {
            firstStarted = true;
            // A nested wait inside the handler of message 1, which only ends once message 2 has
            // been handled.
            WaitKeepingMessages([&] { return secondHandled; });
            secondBeforeFirstEnded = secondHandled;
        } else {
            secondHandled = true;
        }
        return intptr_t{0};
    });
    std::thread worker([&] {
        plat::PostWindowMessage(kWindow, 1, 0, 0);
        // The worker sends only after the first handler is running, so message 2 arrives while the
        // UI thread is inside the nested wait.
        while (!firstStarted)
            std::this_thread::yield();
        plat::SendWindowMessage(kWindow, 2, 0, 0);
    });
    // Waiting for the flag set after the nested wait ends, so the outer loop returns only after
    // both handlers have finished.
    WaitKeepingMessages([&] { return secondBeforeFirstEnded; });
    worker.join();
    EXPECT_TRUE(secondBeforeFirstEnded);
}

TEST_F(WindowMessagesThreaded, MessagesToAWindowWithoutHandlerAreDropped) {
    int calls = 0;
    plat::RegisterWindowProc(kWindow, [&](uint32_t, uintptr_t, intptr_t) { return ++calls; });
    std::atomic<bool> finished{false};
    intptr_t unknown = -1;
    intptr_t known = 0;
    std::thread worker([&] {
        // kWindow + 1 has no procedure: the post is dropped, and the send after it returns 0.
        plat::PostWindowMessage(kWindow + 1, 1, 0, 0);
        unknown = plat::SendWindowMessage(kWindow + 1, 1, 0, 0);
        known = plat::SendWindowMessage(kWindow, 1, 0, 0);
        finished = true;
    });
    WaitKeepingMessages([&] { return finished.load(); });
    worker.join();
    EXPECT_EQ(unknown, 0);
    EXPECT_EQ(known, 1);
    // One call proves the dropped messages did not go to kWindow's procedure either.
    EXPECT_EQ(calls, 1);
}

TEST_F(WindowMessagesThreaded, HandlerExceptionGivesZeroAndTheLoopGoesOn) {
    plat::RegisterWindowProc(kWindow, [](uint32_t message, uintptr_t, intptr_t) -> intptr_t {
        if (message == 1)
            throw std::runtime_error("handler failed");
        return 7;
    });
    std::atomic<bool> finished{false};
    intptr_t failed = -1;
    intptr_t next = 0;
    std::thread worker([&] {
        failed = plat::SendWindowMessage(kWindow, 1, 0, 0);
        next = plat::SendWindowMessage(kWindow, 2, 0, 0);
        finished = true;
    });
    WaitKeepingMessages([&] { return finished.load(); });
    worker.join();
    // The throwing handler's send gets 0, and the next send still gets 7, so the loop survived the
    // exception.
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(next, 7);
}

TEST(WindowMessagesClosedThreaded, SendAfterTheUiSideClosedReturnsZeroWithoutHanging) {
    // Held by pointer so the UI side can be closed while the worker is sending.
    auto ui = std::make_unique<plat::gui::UiThread>();
    int calls = 0;
    plat::RegisterWindowProc(kWindow, [&](uint32_t, uintptr_t, intptr_t) { return ++calls; });
    std::atomic<bool> started{false};
    std::atomic<bool> finished{false};
    intptr_t result = -1;
    // The UI thread never iterates: the send is either queued and released by the close, or
    // finds the layer closed; both give 0.
    std::thread worker([&] {
        started = true;
        result = plat::SendWindowMessage(kWindow, 1, 0, 0);
        finished = true;
    });
    // The worker has started, but it may or may not have entered its send when the close comes.
    while (!started)
        std::this_thread::yield();
    ui.reset();
    // No message loop runs here, so the wait uses the test support helper instead of
    // WaitKeepingMessages.
    EXPECT_TRUE(testing_support::WaitFor([&] { return finished.load(); }));
    worker.join();
    EXPECT_EQ(result, 0);
    // After the close, a send from this thread also returns 0 without running the procedure.
    EXPECT_EQ(plat::SendWindowMessage(kWindow, 1, 0, 0), 0);
    EXPECT_EQ(calls, 0);
    // Closing the UiThread makes this thread stop counting as the UI thread.
    EXPECT_FALSE(plat::gui::IsUiThread());
    plat::UnregisterWindowProc(kWindow);
}

TEST(WindowMessagesLoop, QuitBeforeRunReturnsAtOnceAndQuitInsideEndsTheLoop) {
    plat::gui::UiThread ui;
    // A quit requested before the loop runs makes the next RunMessageLoop return at once.
    plat::gui::QuitMessageLoop();
    plat::gui::RunMessageLoop();  // returns at once
    plat::RegisterWindowProc(kWindow, [](uint32_t, uintptr_t, intptr_t) {
        plat::gui::QuitMessageLoop();
        return intptr_t{0};
    });
    plat::PostWindowMessage(kWindow, 1, 0, 0);
    // Only the handler's quit ends this call; without it the test would hang here.
    plat::gui::RunMessageLoop();  // ended by the handler
    plat::UnregisterWindowProc(kWindow);
    // Reaching this line is the check.
    SUCCEED();
}

}  // namespace
