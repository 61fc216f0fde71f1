#pragma once

#include <cstdint>

// What the gateway looked like in one second.
struct HistorySample {
    // Seconds since the epoch.
    int64_t time = 0;
    int32_t linesInUse = 0;
    // Telnet sessions, on a line or not.
    int32_t callers = 0;
    // Running totals since start, and over the second before this sample.
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    uint64_t bytesInPerSecond = 0;
    uint64_t bytesOutPerSecond = 0;
    bool hostUp = false;
};
