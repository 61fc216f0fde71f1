#pragma once

#include <cstdint>
#include <string>

// Wall-clock and CPU time of this process, in nanoseconds, for the load
// meters. The wall clock counts since boot and never goes back.
struct ProcessTimes {
    uint64_t wall = 0;
    uint64_t kernel = 0;
    uint64_t user = 0;
};

namespace process_clock {

// Now: the wall clock, and the CPU time all threads have spent so far.
ProcessTimes now();
// The wall clock at which the process was started (now when unknown).
uint64_t startWall();
// Nanoseconds until the system's calendar clock (the one the display's
// clock shows) turns to its next whole second.
int64_t untilNextSecond();
// Field 22 (start time in clock ticks since boot) of a /proc/<pid>/stat
// line, whose second field, the command name, may hold blanks and
// parentheses; -1 when the line does not have it.
int64_t parseStartTicks(const std::string& statLine);

}  // namespace process_clock
