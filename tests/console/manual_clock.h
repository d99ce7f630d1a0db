#pragma once
// A clock that tests drive: time moves only when the code under test sleeps (by the time it
// asked for) or when the test advances it. A sleep of a chosen length can be held until the
// test releases it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace testing_support {

class ManualClock final : public plat::Clock {
  public:
    explicit ManualClock(uint32_t start = 1'000'000) : now_(start) {}

    uint32_t TickCount() override { return now_; }
    plat::LocalDateTime Now() override { return {}; }
    void SleepMs(uint32_t ms) override { Sleep(ms, nullptr); }
    // A stop ends the sleep at once, held or not, and time does not move then.
    bool SleepUnlessStopped(uint32_t ms, const plat::StopSignal& stop) override {
        return Sleep(ms, &stop);
    }

    void Advance(uint32_t ms) { now_ += ms; }

    std::vector<uint32_t> Sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

    // Holds every sleep of exactly ms until Release().
    void Hold(uint32_t ms) {
        std::lock_guard lock(mutex_);
        hold_ = ms;
    }
    // Waits until a sleep is held. No time limit: how long the thread takes to get there is
    // up to the machine's load, and a thread that never gets there is a hang, which the
    // test's CTest time-out reports.
    void WaitHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_ > 0; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        hold_.reset();
        held_ = 0;
        changed_.notify_all();
    }

  private:
    bool Sleep(uint32_t ms, const plat::StopSignal* stop) {
        const auto stopped = [stop] { return stop != nullptr && stop->Requested(); };
        {
            std::unique_lock lock(mutex_);
            sleeps_.push_back(ms);
            if (hold_ == ms) {
                ++held_;
                changed_.notify_all();
                // The stop signal has no hook into this lock: look at it every millisecond.
                while (hold_ == ms && !stopped())
                    changed_.wait_for(lock, std::chrono::milliseconds(1));
            }
        }
        if (stopped())
            return false;
        now_ += ms;
        // A little real time, so that a thread sleeping in a loop lets the others run.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        return true;
    }

    std::atomic<uint32_t> now_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint32_t> sleeps_;
    std::optional<uint32_t> hold_;
    int held_ = 0;
};

}  // namespace testing_support
