#include "console/HistoryRing.h"

#include <algorithm>

namespace {

// Without fences (which ThreadSanitizer does not model): each field is
// stored with release, so that a reader who loads (with acquire) any value
// of the write in progress also sees the odd sequence number before it,
// and finds the number changed when it looks again.
constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kRelease = std::memory_order_release;
constexpr auto kAcquire = std::memory_order_acquire;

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
    slot.second.store(second, kRelease);
    slot.time.store(sample.time, kRelease);
    slot.linesInUse.store(sample.linesInUse, kRelease);
    slot.callers.store(sample.callers, kRelease);
    slot.bytesIn.store(sample.bytesIn, kRelease);
    slot.bytesOut.store(sample.bytesOut, kRelease);
    slot.bytesInPerSecond.store(sample.bytesInPerSecond, kRelease);
    slot.bytesOutPerSecond.store(sample.bytesOutPerSecond, kRelease);
    slot.hostUp.store(sample.hostUp, kRelease);
    slot.sequence.store(sequence + 2, kRelease);
    lastSecond = second;
    latest.store(second, kRelease);
}

// False when the slot was being written meanwhile.
bool HistoryRing::read(const Slot& slot, int64_t& second, HistorySample& out) const {
    uint64_t before = slot.sequence.load(kAcquire);
    if (before % 2 != 0) {
        return false;
    }
    second = slot.second.load(kAcquire);
    out.time = slot.time.load(kAcquire);
    out.linesInUse = slot.linesInUse.load(kAcquire);
    out.callers = slot.callers.load(kAcquire);
    out.bytesIn = slot.bytesIn.load(kAcquire);
    out.bytesOut = slot.bytesOut.load(kAcquire);
    out.bytesInPerSecond = slot.bytesInPerSecond.load(kAcquire);
    out.bytesOutPerSecond = slot.bytesOutPerSecond.load(kAcquire);
    out.hostUp = slot.hostUp.load(kAcquire);
    return slot.sequence.load(kRelaxed) == before;
}

std::vector<HistorySample> HistoryRing::copy(int64_t afterTime) const {
    int64_t newest = latest.load(kAcquire);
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
