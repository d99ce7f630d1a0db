#pragma once
// Time sources. Code with timers takes a Clock so that tests can drive time by hand.
#include <cstdint>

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

class Clock {
  public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start, as an unsigned 32-bit value that wraps.
    virtual uint32_t TickCount() = 0;
    // The local wall-clock date and time.
    virtual LocalDateTime Now() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
};

// The real clocks: CLOCK_MONOTONIC, local time, and a real sleep.
Clock& SystemClock();

}  // namespace plat
