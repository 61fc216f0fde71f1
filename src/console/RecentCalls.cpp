/*
 * Keeps the last calls in a ring where a new call overwrites the oldest, while the counts by end
 * go on growing.
 */
#include "console/RecentCalls.h"

void RecentCalls::add(const CallSummary& call) {
    std::lock_guard<std::mutex> hold(lock);
    calls[added % kKept] = call;
    added++;
    counts[callEndIndex(call.end)]++;
}

std::vector<CallSummary> RecentCalls::newestFirst() const {
    std::vector<CallSummary> out;
    out.reserve(kKept);
    std::lock_guard<std::mutex> hold(lock);
    uint64_t kept = added < kKept ? added : kKept;
    for (uint64_t i = 1; i <= kept; ++i) {
        // After 103 calls, i = 1 reads slot 2 and i = 100 slot 3, the oldest kept.
        out.push_back(calls[(added - i) % kKept]);
    }
    return out;
}

std::array<uint64_t, kCallEnds.size()> RecentCalls::countsByEnd() const {
    std::lock_guard<std::mutex> hold(lock);
    return counts;
}
