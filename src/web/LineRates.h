#pragma once

#include <array>
#include <cstdint>

#include "console/StatusSnapshot.h"

// Each busy line's bytes a second each way, over the latest span of at
// least a second, as StatusMeters does for the whole gateway. A line that
// a new call took since the last span counts from that call's start.
class LineRates {
  public:
    static constexpr uint64_t kSpanNs = 1000000000ull;

    struct Rate {
        uint64_t in = 0;
        uint64_t out = 0;
    };
    using Rates = std::array<Rate, StatusSnapshot::kLines>;

    // The rates as of `wallNs` (the clock the meters read), the board's
    // lines as `lines` has them.
    const Rates& update(const StatusSnapshot::Line (&lines)[StatusSnapshot::kLines],
                        uint64_t wallNs);

  private:
    struct Seen {
        int64_t since = 0;
        uint64_t in = 0;
        uint64_t out = 0;
    };
    bool started = false;
    uint64_t previousNs = 0;
    std::array<Seen, StatusSnapshot::kLines> seen{};
    Rates rates{};
};
