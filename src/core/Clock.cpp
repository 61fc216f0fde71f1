/*
 * Gives the steady clock's time, or a fixed time while one is set. A single atomic holds both the
 * mode and the time, so threads can read it without a lock.
 */
#include "core/Clock.h"

#include <atomic>

namespace {

// Nanoseconds since the steady clock's epoch while a test has set the
// clock; 0 while it runs free.
std::atomic<int64_t> setNanos{0};

int64_t toNanos(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

}  // namespace

Clock::time_point Clock::now() {
    int64_t set = setNanos.load(std::memory_order_acquire);
    if (set != 0) {
        return time_point(std::chrono::nanoseconds(set));
    }
    return std::chrono::steady_clock::now();
}

void Clock::set(time_point at) {
    int64_t nanos = toNanos(at);
    // Zero means running free, so a time exactly at the epoch is stored as 1 ns.
    setNanos.store(nanos != 0 ? nanos : 1, std::memory_order_release);
}

// On a free-running clock this also stops it, at the present time plus `by`.
void Clock::advance(duration by) {
    set(now() + by);
}

void Clock::useSystem() {
    setNanos.store(0, std::memory_order_release);
}

bool Clock::isSet() {
    return setNanos.load(std::memory_order_acquire) != 0;
}

Clock::duration Clock::waitFor(time_point deadline, time_point now) {
    if (deadline <= now) {
        return duration::zero();
    }
    duration left = deadline - now;
    if (isSet() && left > kSetClockSlice) {
        return kSetClockSlice;
    }
    return left;
}
