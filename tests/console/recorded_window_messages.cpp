/*
 * Stands in for the platform window-message calls in tests that run without a GUI loop. Posts go
 * to one process-wide list behind one mutex; RecordedPosts hands back a copy and
 * ClearRecordedPosts empties it, so tests can read or reset the list while other threads post.
 */
#include "tests/console/recorded_window_messages.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace testing_support {
namespace {

// Function-local statics are built on first call, so a post from any thread finds the lock and the
// list ready.
std::mutex& Lock() {
    static std::mutex lock;
    return lock;
}

std::vector<RecordedMessage>& Posts() {
    static std::vector<RecordedMessage> posts;
    return posts;
}

}  // namespace

std::vector<RecordedMessage> RecordedPosts() {
    std::lock_guard lock(Lock());
    return Posts();
}

void ClearRecordedPosts() {
    std::lock_guard lock(Lock());
    Posts().clear();
}

}  // namespace testing_support

namespace plat {

void RegisterWindowProc(WindowHandle, WindowProc) {}
void UnregisterWindowProc(WindowHandle) {}

void PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    std::lock_guard lock(testing_support::Lock());
    testing_support::Posts().push_back({window, message, wParam, lParam});
}

intptr_t SendWindowMessage(WindowHandle, uint32_t, uintptr_t, intptr_t) {
    return 0;
}

void WaitKeepingMessages(const std::function<bool()>& done) {
    while (!done())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace plat
