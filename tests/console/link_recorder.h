/*
 * Stands in for the link's window posting and logging: Environment builds a LinkEnvironment whose
 * callbacks append to vectors under one mutex, as the link's own thread calls them while the test
 * reads copies of them. Each post is stamped with the shared manual clock's tick, so tests check
 * timing in clock time.
 */
#pragma once
// What the link's tests give it instead of the window messages and the log: recorders, with
// the manual clock's time of every posted message.
#include <mutex>
#include <string>
#include <vector>

#include "console/core/client_socket_thread.h"
#include "tests/console/manual_clock.h"
#include "tests/support/sandbox.h"

namespace testing_support {

struct PostedMessage {
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    // The manual clock's TickCount at the moment of posting.
    uint32_t tick;
};

// Short real-time waits, so that a cycle costs little real time; the clock's values stay.
inline console::LinkTimings FastTimings() {
    // Only these four timings are set; the others keep LinkTimings' own values.
    console::LinkTimings timings;
    timings.connectTimeoutMs = 2000;
    timings.dataWaitMs = 2;
    timings.receiveTimeoutMs = 1000;
    timings.sendTimeoutMs = 1000;
    return timings;
}

class LinkRecorder {
  public:
    explicit LinkRecorder(ManualClock& clock) : clock_(clock) {}

    console::LinkEnvironment Environment(console::LinkTimings timings = FastTimings()) {
        // The callbacks capture this, so the recorder must outlive every link given this
        // environment.
        return console::LinkEnvironment{
            clock_,
            [this](plat::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
                std::lock_guard lock(mutex_);
                windows_.push_back(window);
                posts_.push_back({message, wParam, lParam, clock_.TickCount()});
            },
            [this](const plat::AnsiString& text, common::LogType type) {
                std::lock_guard lock(mutex_);
                logs_.push_back({text, type});
            },
            timings};
    }

    std::vector<PostedMessage> Posts() const {
        std::lock_guard lock(mutex_);
        // A copy under the lock, so the caller reads it while the link keeps appending.
        return posts_;
    }
    std::vector<plat::WindowHandle> Windows() const {
        std::lock_guard lock(mutex_);
        return windows_;
    }
    std::vector<std::pair<plat::AnsiString, common::LogType>> Logs() const {
        std::lock_guard lock(mutex_);
        return logs_;
    }
    bool WaitPosts(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        // Each check takes the lock afresh through Posts, so the link is never blocked for the
        // whole wait.
        return WaitFor([&] { return Posts().size() >= count; }, timeout);
    }
    bool WaitLogs(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return WaitFor([&] { return Logs().size() >= count; }, timeout);
    }

  private:
    ManualClock& clock_;
    mutable std::mutex mutex_;
    std::vector<PostedMessage> posts_;
    std::vector<plat::WindowHandle> windows_;
    std::vector<std::pair<plat::AnsiString, common::LogType>> logs_;
};

}  // namespace testing_support
