#pragma once
// Time sources. Code with timers takes a Clock so that tests can drive time by hand.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace plat {

struct LocalDateTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;

    bool SameDate(const LocalDateTime& other) const {
        return year == other.year && month == other.month && day == other.day;
    }
};

// A stop request that a waiting thread sees at once. Set once, never cleared; any thread.
class StopSignal {
  public:
    void Request();
    bool Requested() const { return requested_; }
    // Waits up to ms of real time; true when the stop was requested by then.
    bool WaitFor(uint32_t ms) const;

  private:
    std::atomic<bool> requested_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start, as an unsigned 32-bit value that wraps.
    virtual uint32_t TickCount() = 0;
    // The local wall-clock date and time.
    virtual LocalDateTime Now() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
    // Sleeps ms unless the stop comes first; true when the whole sleep passed. A clock whose
    // sleep cannot be cut short sleeps the whole time.
    virtual bool SleepUnlessStopped(uint32_t ms, const StopSignal& stop) {
        SleepMs(ms);
        return !stop.Requested();
    }
};

// The real clocks: CLOCK_MONOTONIC, local time, and a real sleep.
Clock& SystemClock();

}  // namespace plat
