#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "core/Clock.h"

// The program's clock held by a test, in whole seconds: it stands still
// until the test moves it, and runs free again when this goes.
class SetClock {
  public:
    explicit SetClock(uint32_t seconds) { *this = seconds; }
    ~SetClock() { Clock::useSystem(); }
    SetClock(const SetClock&) = delete;

    SetClock& operator=(uint32_t seconds) {
        value.store(seconds);
        Clock::set(Clock::time_point(std::chrono::seconds(seconds)));
        return *this;
    }
    SetClock& operator+=(uint32_t seconds) { return *this = value.load() + seconds; }
    // Less than a second on (the whole seconds stay as they were read).
    void step(Clock::duration by) { Clock::advance(by); }
    // The second the free-running clock is in now, to hold it from there.
    static uint32_t currentSecond() {
        auto since = Clock::now().time_since_epoch();
        return static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::seconds>(since).count());
    }
    uint32_t load() const { return value.load(); }
    operator uint32_t() const { return value.load(); }

  private:
    std::atomic<uint32_t> value{0};
};
