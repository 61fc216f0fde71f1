#pragma once

#include "console/OutputCapture.h"
#include "console/StatusDisplay.h"
#include "console/TerminalScreen.h"
#include "core/Clock.h"

class StatusBoard;
class GuardedFlag;
class ShutdownSignals;

// The full-screen status display on the controlling terminal. init takes
// the terminal over (in debug mode it only sets the title), poll runs once
// per Gateway tick, shutdown gives the terminal back. Without a terminal to
// draw on the program runs on as in debug mode, with the screen off.
class ConsoleScreen {
  public:
    static constexpr const char* kTitle = "VANT v0.2.8a";
    // Loop times reach the board in CLOCK_MONOTONIC nanoseconds.
    static constexpr uint64_t kTicksPerMs = 1000000;

    ConsoleScreen(StatusBoard& board, GuardedFlag& runningFlag);
    ~ConsoleScreen();
    ConsoleScreen(const ConsoleScreen&) = delete;
    ConsoleScreen& operator=(const ConsoleScreen&) = delete;

    // Where Ctrl+C is to be ignored once the display is shown (the other
    // shutdown signals still stop the program). Call before init.
    void setShutdownSignals(ShutdownSignals& signals) { shutdownSignals = &signals; }

    int init(bool debugMode);
    // Once per Gateway tick: keys, and a redraw when the second has changed.
    void poll();
    // For the main loop's wait: the terminal's key input (-1 while the
    // display is not shown), and when the next redraw is due, at the turn
    // of the clock's second (never while not shown).
    int inputHandle() const;
    Clock::time_point nextRedraw(Clock::time_point now) const;
    void shutdown();
    // True while the display covers the terminal.
    bool isShown() const { return shown; }

    // For the fault guard's exit: leaves full-screen mode and points
    // standard output back at the terminal, using only calls that are safe
    // in a signal handler. What was captured is lost.
    static void restoreTerminalAfterFault();

  private:
    StatusBoard& board;
    GuardedFlag& runningFlag;
    StatusDisplay display;
    TerminalScreen terminal;
    OutputCapture capture;
    ShutdownSignals* shutdownSignals = nullptr;
    bool shown = false;
};
