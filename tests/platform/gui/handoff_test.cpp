// The single-instance handoff between two processes on one display: this test process is the
// running instance, handoff_helper the later start.
#include "platform/gui/handoff.h"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/gui/main_window.h"
#include "platform/single_instance.h"
#include "tests/platform/gui/desktop_fixture.h"

namespace {

using plat::gui::MainWindow;

// One call to the test's window procedure, kept in the order it arrived.
struct Call {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
};

// Each test gets a hidden main window that accepts the handoff message. Its procedure records
// every call and brings the window forward on WM_SHOWMAINFRM.
class DesktopHandoff : public desktop_test::DesktopTest {
  protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // The process id keeps the mapping names of test processes running side by side apart.
        name_ = "9Y416438}handoff-test-" + std::to_string(getpid());
        window_ = std::make_unique<MainWindow>("handoff");
        window_->Resize(300, 200);
        plat::gui::ReceiveHandoffMessages(*window_, plat::WM_SHOWMAINFRM);
        // The procedure captures this. TearDown unregisters it before the fixture's members are
        // destroyed, so no message can reach a gone fixture.
        plat::RegisterWindowProc(window_->Handle(), [this](uint32_t m, uintptr_t w, intptr_t l) {
            calls_.push_back({m, w, l});
            if (m == plat::WM_SHOWMAINFRM)
                window_->ShowRestoreAndRaise();
            return intptr_t{0};
        });
    }
    void TearDown() override {
        if (window_)
            plat::UnregisterWindowProc(window_->Handle());
        // Closing here releases the name even when a test stops before closing it itself.
        plat::CloseMapFile();
    }

    // Runs the helper while this process keeps handling its events; returns its exit status.
    int Helper(const std::vector<std::string>& args) {
        // The helper's path comes from the HANDOFF_HELPER macro.
        std::vector<char*> argv{const_cast<char*>(HANDOFF_HELPER)};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        GPid pid = 0;
        // Unlike Run, this returns at once, so this process can keep handling the helper's handoff
        // while waiting. G_SPAWN_DO_NOT_REAP_CHILD is what g_child_watch_add needs to see the
        // child end.
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                           nullptr, &pid, nullptr))
            return -1;
        int status = -1;
        bool ended = false;
        // The watch writes the exit status and the end flag through this pair of pointers into
        // this frame, so the frame must outlive the watch.
        std::pair<int*, bool*> result(&status, &ended);
        g_child_watch_add(
            pid,
            [](GPid, gint wait, gpointer data) {
                auto* out = static_cast<std::pair<int*, bool*>*>(data);
                *out->first = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
                *out->second = true;
            },
            &result);
        // After the kill, the hour-long pump only waits for the watch to run; it cannot return
        // before the child has ended.
        if (!Pump([&] { return ended; }, std::chrono::seconds(20))) {
            kill(pid, SIGKILL);  // the watch still has to see it end: it points at our locals
            Pump([&] { return ended; }, std::chrono::hours(1));
        }
        // Releases the child's pid once the watch has seen it end.
        g_spawn_close_pid(pid);
        return status;
    }

    std::string name_;
    std::unique_ptr<MainWindow> window_;
    std::vector<Call> calls_;
};

TEST_F(DesktopHandoff, SecondStartBringsTheHiddenFirstToTheFrontAndEnds) {
    // This process becomes the first instance. Storing the handle afterwards is what lets the
    // helper find the window.
    ASSERT_TRUE(plat::CreateMapFile(name_, plat::WM_SHOWMAINFRM, nullptr));
    plat::StoreMainWindowHandle(window_->Handle());
    ASSERT_FALSE(window_->IsVisible());

    // Exit 0 follows a successful send, and the checks that follow show it reached the procedure
    // exactly once with both parameters zero.
    EXPECT_EQ(Helper({"start", name_}), 0) << "0: handed off and handled";
    ASSERT_EQ(calls_.size(), 1u);
    EXPECT_EQ(calls_[0].message, plat::WM_SHOWMAINFRM);
    EXPECT_EQ(calls_[0].wParam, 0u);
    EXPECT_EQ(calls_[0].lParam, 0);
    EXPECT_TRUE(Pump([&] { return Viewable(window_->Handle()); }));

    // Minimised: shown again in the normal state.
    window_->Minimise();
    // Waits until the window really is minimised before the next start, so the restore is what
    // gets tested.
    ASSERT_TRUE(Pump([&] { return window_->IsMinimised(); }));
    EXPECT_EQ(Helper({"start", name_}), 0);
    EXPECT_TRUE(Pump([&] { return Viewable(window_->Handle()) && !window_->IsMinimised(); }));

    // Closed: the next start is the first one.
    plat::CloseMapFile();
    // With the mapping closed the helper claims the name itself and sends nothing, so the count
    // stays at 2.
    EXPECT_EQ(Helper({"start", name_}), 2);
    EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(DesktopHandoff, NoHandleStoredYetSendsNothing) {
    ASSERT_TRUE(plat::CreateMapFile(name_, plat::WM_SHOWMAINFRM, nullptr));
    // The mapping exists but holds no window handle, so the helper has nowhere to send.
    EXPECT_EQ(Helper({"start", name_}), 1) << "1: ended without anything handled";
    Settle();
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(window_->IsVisible());
}

TEST_F(DesktopHandoff, OnlyTheHandoffMessageIsAccepted) {
    // Any client of the display can send these: another number is neither handled nor answered.
    std::string window = std::to_string(window_->Handle());
    // The short timeout keeps the unanswered send from slowing the test.
    EXPECT_EQ(Helper({"send", window, std::to_string(plat::WM_TOPMSG), "300"}), 1);
    Settle();
    EXPECT_TRUE(calls_.empty());
    // The same window does handle the handoff number, so the earlier refusal was due to the number
    // alone.
    EXPECT_EQ(Helper({"send", window, std::to_string(plat::WM_SHOWMAINFRM), "5000"}), 0);
    EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(DesktopHandoff, AWindowThatIsGoneEndsTheSendAtOnce) {
    // The handle of a window destroyed at once: valid as a number but no longer on the server.
    auto window = std::make_unique<MainWindow>("gone");
    std::string handle = std::to_string(window->Handle());
    window.reset();
    Settle();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Helper({"send", handle, std::to_string(plat::WM_SHOWMAINFRM), "10000"}), 1);
    // Ending well within the 10 s timeout shows the send noticed the missing window instead of
    // waiting for an answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
