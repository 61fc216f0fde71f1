#pragma once

#include <chrono>
#include <cstdint>

// What a burst of callers found.
struct BurstResult {
    int callers = 0;
    int answered = 0;     // got their first byte
    double msToLast = 0;  // from the first connect to the last first byte
};

// N callers connecting at once (non-blocking connects, all issued before any
// is read), each waiting for its first byte; a caller the server never
// speaks to counts as unanswered once `limit` has passed.
class Burst {
  public:
    static BurstResult run(uint16_t port, int callers, std::chrono::seconds limit);
};
