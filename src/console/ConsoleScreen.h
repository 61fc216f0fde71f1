#pragma once

class StatusBoard;
class GuardedFlag;

// The full-screen status display (contract for the lifecycle and the
// Gateway; the private state is the screen's business).
class ConsoleScreen {
public:
    ConsoleScreen(StatusBoard& board, GuardedFlag& runningFlag);
    ~ConsoleScreen();
    ConsoleScreen(const ConsoleScreen&) = delete;
    ConsoleScreen& operator=(const ConsoleScreen&) = delete;

    int init(bool debugMode);
    // Once per Gateway tick: keys, and a redraw when the second has changed.
    void poll();
    void shutdown();
};
