#pragma once

#include <cstdint>

// Lets a note of one kind through at most once per interval, so that a
// flood of the same event costs a log line a minute instead of one per
// datagram. The first one always goes through.
class NoteLimit {
  public:
    explicit NoteLimit(uint64_t intervalSeconds = 60) : interval(intervalSeconds) {}

    // True when a note is due at `now` (seconds on any steady count).
    bool due(uint64_t now) {
        if (noted && now - last < interval) {
            return false;
        }
        noted = true;
        last = now;
        return true;
    }

  private:
    uint64_t interval;
    uint64_t last = 0;
    bool noted = false;
};
