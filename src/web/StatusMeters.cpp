#include "web/StatusMeters.h"

#include <algorithm>

namespace {

// A share of the wall time as a whole percentage, rounded as the console
// rounds it, and held to what three places show.
int percentOf(uint64_t part, uint64_t whole) {
    double ratio = static_cast<double>(part) / static_cast<double>(whole);
    return static_cast<int>(std::min(ratio, 9.99) * 100 + 0.5);
}

uint64_t perSecond(uint64_t count, uint64_t spanNs) {
    return static_cast<uint64_t>(static_cast<double>(count) * 1e9 / static_cast<double>(spanNs));
}

}  // namespace

StatusFigures StatusMeters::update(const MeterSample& now) {
    // Unsigned, as on the console: a clock that went back makes a huge span
    // and so an idle reading rather than a negative one.
    uint64_t span = now.times.wall - previous.times.wall;
    if (span < kSpanNs) {
        return figures;
    }
    figures.kernelPercent = percentOf(now.times.kernel - previous.times.kernel, span);
    figures.userPercent = percentOf(now.times.user - previous.times.user, span);
    figures.idlePercent = std::max(0, 100 - figures.kernelPercent - figures.userPercent);
    figures.bytesInPerSecond = perSecond(now.bytesIn - previous.bytesIn, span);
    figures.bytesOutPerSecond = perSecond(now.bytesOut - previous.bytesOut, span);
    previous = now;
    return figures;
}
