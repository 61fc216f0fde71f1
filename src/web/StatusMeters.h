#pragma once

#include <cstdint>

#include "console/ProcessClock.h"

// One reading of what the per-second figures are made from: the process's
// times (whose wall clock also dates the reading) and the board's running
// byte totals.
struct MeterSample {
    ProcessTimes times;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
};

// The meters of the status screen as whole figures: CPU shares as the
// console rounds them, and bytes each way per second.
struct StatusFigures {
    int idlePercent = 100;
    int kernelPercent = 0;
    int userPercent = 0;
    uint64_t bytesInPerSecond = 0;
    uint64_t bytesOutPerSecond = 0;
};

// The web status's own meters. The console's take the board's byte counts
// at each redraw, which a second reader must leave alone, so these work
// from the running totals instead: the figures cover the latest span of at
// least one second, however often they are asked for.
class StatusMeters {
  public:
    static constexpr uint64_t kSpanNs = 1000000000ull;

    explicit StatusMeters(const MeterSample& atStart) : previous(atStart) {}

    // The figures as of `now`, started anew once a second has passed.
    StatusFigures update(const MeterSample& now);

  private:
    MeterSample previous;
    StatusFigures figures;
};
