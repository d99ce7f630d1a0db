/*
 * Implements the real Clock on the monotonic and real-time system clocks, plus a StopSignal built
 * on a mutex and a condition variable. SystemClock returns one shared RealClock.
 */
#include "platform/clock.h"

#include <sys/time.h>
#include <time.h>

#include <chrono>
#include <thread>

namespace plat {
namespace {

class RealClock final : public Clock {
  public:
    uint32_t TickCount() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // The millisecond count is cut to 32 bits, so it wraps about every 49.7 days; 5 s and
        // 250000000 ns give 5250.
        uint64_t ms =
            static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
        return static_cast<uint32_t>(ms);
    }

    LocalDateTime Now() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        // localtime_r takes the C library's process-wide time-zone lock: each thread converts
        // once per second and keeps the result, a zone change shows at the next second.
        thread_local time_t convertedSecond = -1;
        thread_local tm local{};
        if (ts.tv_sec != convertedSecond) {
            localtime_r(&ts.tv_sec, &local);
            convertedSecond = ts.tv_sec;
        }
        return LocalDateTime{local.tm_year + 1900,
                             local.tm_mon + 1,
                             local.tm_mday,
                             local.tm_hour,
                             local.tm_min,
                             local.tm_sec,
                             static_cast<int>(ts.tv_nsec / 1000000)};
    }

    void SleepMs(uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }

    bool SleepUnlessStopped(uint32_t ms, const StopSignal& stop) override {
        // WaitFor reports whether the stop came, so its negation means the whole sleep passed.
        return !stop.WaitFor(ms);
    }
};

}  // namespace

void StopSignal::Request() {
    // Set under the mutex, so a waiter between checking the flag and blocking cannot miss the
    // notify.
    std::lock_guard lock(mutex_);
    requested_ = true;
    changed_.notify_all();
}

bool StopSignal::WaitFor(uint32_t ms) const {
    std::unique_lock lock(mutex_);
    // The predicate makes spurious wakeups wait again; the result is its last value, true when the
    // stop came in time.
    return changed_.wait_for(lock, std::chrono::milliseconds(ms),
                             [this] { return requested_.load(); });
}

Clock& SystemClock() {
    static RealClock clock;
    return clock;
}

}  // namespace plat
