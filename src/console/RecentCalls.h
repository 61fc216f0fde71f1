#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "console/CallEnd.h"
#include "console/CallSummary.h"

// The last calls that ended, and how many ended each way since start. The
// Gateway adds one as each call ends; the web status copies them. The lock
// is held for one copy of a record, or of the whole list (some 35 KiB), and
// never across anything else.
class RecentCalls {
  public:
    // What a sysop scrolls through in one look; the count by end covers all.
    static constexpr int kKept = 100;

    void add(const CallSummary& call);
    std::vector<CallSummary> newestFirst() const;
    std::array<uint64_t, kCallEnds.size()> countsByEnd() const;

  private:
    mutable std::mutex lock;
    std::array<CallSummary, kKept> calls{};
    // Calls added in all; the newest is at (added - 1) % kKept.
    uint64_t added = 0;
    std::array<uint64_t, kCallEnds.size()> counts{};
};
