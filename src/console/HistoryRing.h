#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "console/HistorySample.h"
#include "core/Clock.h"

// One sample a second for the last hour, in a fixed ring. One thread (the
// Gateway tick) writes; any number read. Neither takes a lock: each slot is
// guarded by its own sequence number, odd while it is being written, so a
// reader that raced a write sees the number change and drops that slot
// (it is the one sample being replaced, about to be an hour old). So taking
// a sample costs a few stores and never waits for a page being served.
class HistoryRing {
  public:
    static constexpr int kSeconds = 3600;

    // True once the program clock has entered a second without a sample.
    bool due(Clock::time_point now) const { return secondOf(now) != lastSecond; }
    // The start of the next second, when the next sample is due.
    Clock::time_point nextDue(Clock::time_point now) const;
    // Kept under `now`'s second; a second sampled already is overwritten.
    void record(Clock::time_point now, const HistorySample& sample);
    // The samples of the hour up to the latest, oldest first, those with a
    // time after `afterTime` only.
    std::vector<HistorySample> copy(int64_t afterTime = INT64_MIN) const;

  private:
    struct Slot {
        std::atomic<uint64_t> sequence{0};
        // The program clock's second, which says which hour the slot is of.
        std::atomic<int64_t> second{INT64_MIN};
        std::atomic<int64_t> time{0};
        std::atomic<int32_t> linesInUse{0};
        std::atomic<int32_t> callers{0};
        std::atomic<uint64_t> bytesIn{0};
        std::atomic<uint64_t> bytesOut{0};
        std::atomic<uint64_t> bytesInPerSecond{0};
        std::atomic<uint64_t> bytesOutPerSecond{0};
        std::atomic<bool> hostUp{false};
    };
    static int64_t secondOf(Clock::time_point at);
    bool read(const Slot& slot, int64_t& second, HistorySample& out) const;

    std::array<Slot, kSeconds> slots;
    // The writer's own: the second of its latest sample.
    int64_t lastSecond = INT64_MIN;
    std::atomic<int64_t> latest{INT64_MIN};
};
