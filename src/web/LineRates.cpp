/*
 * Turns running byte counts into rates by comparing each line with what the last update saw. The
 * first call only records a baseline and gives zeros.
 */
#include "web/LineRates.h"

namespace {

uint64_t perSecond(uint64_t count, uint64_t spanNs) {
    // In floating point, as count times 1e9 could overflow 64 bits; 3000 bytes over 1.5 s give
    // 2000.
    return static_cast<uint64_t>(static_cast<double>(count) * 1e9 / static_cast<double>(spanNs));
}

}  // namespace

const LineRates::Rates& LineRates::update(
    const StatusSnapshot::Line (&lines)[StatusSnapshot::kLines], uint64_t wallNs) {
    uint64_t span = wallNs - previousNs;
    // A clock that went back makes span wrap to a huge number, hence the separate test; the old
    // rates stand.
    if (started && (wallNs < previousNs || span < kSpanNs)) {
        return rates;
    }
    for (int s = 0; s < StatusSnapshot::kLines; ++s) {
        const StatusSnapshot::Line& line = lines[s];
        Seen& before = seen[static_cast<size_t>(s)];
        // Another call, or the counts started again: this call's own bytes.
        bool same =
            before.since == line.since && line.bytesIn >= before.in && line.bytesOut >= before.out;
        uint64_t in = same ? line.bytesIn - before.in : line.bytesIn;
        uint64_t out = same ? line.bytesOut - before.out : line.bytesOut;
        bool busy = started && line.active != 0;
        rates[static_cast<size_t>(s)] =
            busy ? Rate{perSecond(in, span), perSecond(out, span)} : Rate{};
        before = Seen{line.since, line.bytesIn, line.bytesOut};
    }
    started = true;
    previousNs = wallNs;
    return rates;
}
