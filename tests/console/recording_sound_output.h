#pragma once
// A sound output that plays nothing: it records which voice files were started, in order, and
// can make each play last a while or hold plays until the test lets them finish.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound_output.h"

namespace testing_support {

class RecordingSoundOutput : public plat::SoundOutput {
  public:
    // Records the file name (what follows "swav/"), then waits for a permit and the delay.
    bool PlayFile(const std::string& path) override {
        std::unique_lock lock(mutex_);
        const size_t folder = path.rfind("swav/");
        started_.push_back(folder == std::string::npos ? path : path.substr(folder + 5));
        changed_.notify_all();
        changed_.wait(lock, [this] { return permits_ > 0; });
        --permits_;
        const auto delay = delay_;
        lock.unlock();
        std::this_thread::sleep_for(delay);
        lock.lock();
        ++finished_;
        changed_.notify_all();
        return true;
    }

    // Each play takes this long once it may finish.
    void SetDelay(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        delay_ = delay;
    }
    // From now on plays wait until Allow or AllowAll lets them finish.
    void Hold() {
        std::lock_guard lock(mutex_);
        permits_ = 0;
    }
    void Allow(size_t plays) {
        std::lock_guard lock(mutex_);
        permits_ += plays;
        changed_.notify_all();
    }
    void AllowAll() { Allow(kUnlimited / 2); }

    std::vector<std::string> Started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    size_t Finished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    // Waits until at least count plays have started (or finished); false after the timeout.
    bool WaitStarted(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return started_.size() >= count; });
    }
    bool WaitFinished(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return finished_ >= count; });
    }

  private:
    static constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> started_;
    size_t finished_ = 0;
    size_t permits_ = kUnlimited / 2;
    std::chrono::milliseconds delay_{0};
};

}  // namespace testing_support
