#pragma once

#include <cstdint>

#include "console/StatusSnapshot.h"
#include "web/StatusMeters.h"

// Everything one answer of the web status is made from, taken before any
// of it is formatted: the board's snapshot, the meters, and the clock.
struct StatusView {
    const char* version = "";
    int64_t startedAt = 0;  // seconds since the epoch
    int64_t now = 0;
    StatusFigures figures;
    StatusSnapshot board;

    // The lines the status screen shows, 1 to 32.
    static constexpr int kShownLines = 32;
    // Of all the host's lines, not only those shown.
    int linesInUse() const {
        int n = 0;
        for (int s = 0; s < StatusSnapshot::kLines; ++s) {
            n += board.lines[s].active != 0 ? 1 : 0;
        }
        return n;
    }
    // Loop times reach the board in nanoseconds.
    double tickSeconds() const { return static_cast<double>(board.loopTime) * 1e-9; }
};
