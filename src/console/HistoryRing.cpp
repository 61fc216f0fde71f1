#include "console/HistoryRing.h"

#include <algorithm>

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

int64_t HistoryRing::secondOf(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
}

Clock::time_point HistoryRing::nextDue(Clock::time_point now) const {
    if (due(now)) {
        return now;
    }
    return Clock::time_point(std::chrono::seconds(secondOf(now) + 1));
}

void HistoryRing::record(Clock::time_point now, const HistorySample& sample) {
    int64_t second = secondOf(now);
    Slot& slot = slots[static_cast<size_t>(((second % kSeconds) + kSeconds) % kSeconds)];
    uint64_t sequence = slot.sequence.load(kRelaxed);
    slot.sequence.store(sequence + 1, kRelaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.second.store(second, kRelaxed);
    slot.time.store(sample.time, kRelaxed);
    slot.linesInUse.store(sample.linesInUse, kRelaxed);
    slot.callers.store(sample.callers, kRelaxed);
    slot.bytesIn.store(sample.bytesIn, kRelaxed);
    slot.bytesOut.store(sample.bytesOut, kRelaxed);
    slot.bytesInPerSecond.store(sample.bytesInPerSecond, kRelaxed);
    slot.bytesOutPerSecond.store(sample.bytesOutPerSecond, kRelaxed);
    slot.hostUp.store(sample.hostUp, kRelaxed);
    slot.sequence.store(sequence + 2, std::memory_order_release);
    lastSecond = second;
    latest.store(second, std::memory_order_release);
}

// False when the slot was being written meanwhile.
bool HistoryRing::read(const Slot& slot, int64_t& second, HistorySample& out) const {
    uint64_t before = slot.sequence.load(std::memory_order_acquire);
    if (before % 2 != 0) {
        return false;
    }
    second = slot.second.load(kRelaxed);
    out.time = slot.time.load(kRelaxed);
    out.linesInUse = slot.linesInUse.load(kRelaxed);
    out.callers = slot.callers.load(kRelaxed);
    out.bytesIn = slot.bytesIn.load(kRelaxed);
    out.bytesOut = slot.bytesOut.load(kRelaxed);
    out.bytesInPerSecond = slot.bytesInPerSecond.load(kRelaxed);
    out.bytesOutPerSecond = slot.bytesOutPerSecond.load(kRelaxed);
    out.hostUp = slot.hostUp.load(kRelaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    return slot.sequence.load(kRelaxed) == before;
}

std::vector<HistorySample> HistoryRing::copy(int64_t afterTime) const {
    int64_t newest = latest.load(std::memory_order_acquire);
    std::vector<std::pair<int64_t, HistorySample>> found;
    if (newest == INT64_MIN) {
        return {};
    }
    found.reserve(kSeconds);
    for (const Slot& slot : slots) {
        int64_t second = 0;
        HistorySample sample;
        // A slot of an older hour, or one not yet written, is no sample of
        // this one; nor is one written after `newest` was read.
        if (read(slot, second, sample) && second > newest - kSeconds && second <= newest &&
            sample.time > afterTime) {
            found.emplace_back(second, sample);
        }
    }
    std::sort(found.begin(), found.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<HistorySample> out;
    out.reserve(found.size());
    for (const auto& entry : found) {
        out.push_back(entry.second);
    }
    return out;
}
