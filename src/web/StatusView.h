#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "console/CallEnd.h"
#include "console/HostChanges.h"
#include "console/StatusSnapshot.h"
#include "console/TunnelStatus.h"
#include "web/LineRates.h"
#include "web/StatusMeters.h"

// Everything one answer of the web status is made from, taken before any
// of it is formatted: the board's snapshot, the meters, and the clock.
struct StatusView {
    const char* version = "";
    int64_t startedAt = 0;  // seconds since the epoch
    int64_t now = 0;
    StatusFigures figures;
    StatusSnapshot board;
    LineRates::Rates lineRates{};
    TunnelStatus tunnel;
    // Calls ended each way since start, and the host's latest ups and
    // downs, newest first: empty where nobody keeps them.
    std::array<uint64_t, kCallEnds.size()> callsByEnd{};
    std::vector<HostChanges::Change> hostChanges;
    // -1 unknown (nobody looks), 0 down, 1 up.
    int hostUp = -1;

    // The lines the answers list: those the host has given so far. The
    // host never says how many it has; a 16-line host so shows 16 at most,
    // and a line past what the console's screen shows is listed too.
    int shownLines() const { return std::clamp<int>(board.highestLine, 0, StatusSnapshot::kLines); }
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
