#pragma once

#include <chrono>

// The program's one clock for intervals: every loop reads it once per pass
// and hands that time down, so each timer (the connect wait, SAP's
// announcements and ageing, the tunnel's pings, the console's redraw) runs
// off the same time. Tests set it; a set clock stands still until moved.
class Clock {
  public:
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::steady_clock::time_point;

    // Far enough ahead to mean "no deadline" and still be added to safely.
    static constexpr time_point kNever = time_point::max() - std::chrono::hours(24 * 365);

    static time_point now();

    // Tests only: from here on now() gives `at` until moved again, or until
    // useSystem().
    static void set(time_point at);
    static void advance(duration by);
    static void useSystem();
    static bool isSet();

    // How long a loop that read `now` may wait for `deadline`. Under a set
    // clock a wait lasts one short slice at most, so a loop sees the clock
    // moved without the test waking every loop itself.
    static duration waitFor(time_point deadline, time_point now);

    // A set clock is moved by this much real time at most between two
    // looks of a waiting loop.
    static constexpr duration kSetClockSlice = std::chrono::milliseconds(1);
};
