#pragma once

#include <concepts>
#include <cstdint>
#include <ctime>

#include "console/CellGrid.h"
#include "console/KeyDecoder.h"
#include "console/ProcessClock.h"
#include "core/GuardedFlag.h"

class StatusBoard;

// What the display needs from the world in one poll: the pending keys, the
// clock's second, the process's times and a way to show a finished grid.
// The live terminal provides it, and so can a test.
template <class T>
concept ScreenIo = requires(T& io, const CellGrid& grid) {
    { io.nextKeyCode() } -> std::same_as<int>;
    { io.currentSecond() } -> std::same_as<time_t>;
    { io.processTimes() } -> std::same_as<ProcessTimes>;
    io.show(grid);
};

// The status display's logic: keys, the once-a-second redraw of the board's
// figures into the hidden one of two grids, and which grid is shown.
class StatusDisplay {
  public:
    struct Options {
        // CPU load meters; without them the panel shows "N/A".
        bool loadMeters = true;
        // Whether loop times can be turned into milliseconds, and how.
        bool perfAvailable = true;
        uint64_t ticksPerMs = 1000000;
    };

    StatusDisplay(StatusBoard& board, GuardedFlag& runningFlag);

    // Draws the frame and the clock into both grids; the second one is then
    // current and is the one to show. `atStart` is the process's start time
    // with the CPU times it has spent so far.
    void start(const Options& options, const ProcessTimes& atStart);

    // One poll: read keys (F3 stops the program; a modified key ends the
    // poll, leaving the codes behind it queued) and, when the second has
    // changed, redraw the hidden grid and show it.
    template <ScreenIo Io>
    void poll(Io& io);

    const CellGrid& shown() const { return *current; }
    time_t lastRedraw() const { return lastDrawTime; }

    // At most this many key presses are read per poll, so that a pasted
    // flood cannot hold up the Gateway tick; the rest waits for the next.
    static constexpr int kMaxPressesPerPoll = 64;

  private:
    template <ScreenIo Io>
    bool readKeys(Io& io);
    void redraw(time_t now, const ProcessTimes& times);

    void drawFrame();
    void drawLabels();
    void drawLoad(const ProcessTimes& times);
    void drawLines();
    void drawLineCell(int slot, int column, int row);
    void drawStrip(int firstSlot, int column);
    void drawThroughput();
    void drawConnectStats();
    void drawHostStats();
    void drawShutdownBanner(bool running);
    void drawClock();
    void drawBar(int column, int row, int cells);

    StatusBoard& board;
    GuardedFlag& runningFlag;
    Options options;
    CellGrid bufferA;
    CellGrid bufferB;
    CellGrid* current = &bufferB;
    time_t lastDrawTime = 0;
    int32_t pollCount = 0;
    ProcessTimes previous;
};

template <ScreenIo Io>
bool StatusDisplay::readKeys(Io& io) {
    for (int i = 0; i < kMaxPressesPerPoll; ++i) {
        keys::Press press = keys::readPress(io);
        if (press.kind == keys::Press::None) {
            break;
        }
        if (press.modified) {
            return false;
        }
        if (press.kind == keys::Press::F3) {
            runningFlag.set(false);
            lastDrawTime = 0;
        }
    }
    return true;
}

template <ScreenIo Io>
void StatusDisplay::poll(Io& io) {
    if (!readKeys(io)) {
        return;
    }
    ++pollCount;
    time_t now = io.currentSecond();
    if (now == lastDrawTime) {
        return;
    }
    redraw(now, io.processTimes());
    io.show(*current);
}
