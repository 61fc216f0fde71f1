#include "console/ConsoleScreen.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "console/StatusBoard.h"
#include "core/FaultGuard.h"
#include "core/OperatingSystem.h"
#include "core/ShutdownSignals.h"

namespace {

// The live world of the display: the terminal's keys and screen, the
// system clock and this process's times.
struct LiveIo {
    TerminalScreen& terminal;

    int nextKeyCode() { return terminal.nextKeyCode(); }
    time_t currentSecond() { return std::time(nullptr); }
    ProcessTimes processTimes() { return process_clock::now(); }
    void show(const CellGrid& grid) { terminal.show(grid); }
};
static_assert(ScreenIo<LiveIo>);

}  // namespace

ConsoleScreen::ConsoleScreen(StatusBoard& board, GuardedFlag& runningFlag)
    : board(board), runningFlag(runningFlag), display(board, runningFlag) {}

ConsoleScreen::~ConsoleScreen() {
    shutdown();
}

int ConsoleScreen::init(bool debugMode) {
    TerminalScreen::setTitle(kTitle);
    if (debugMode || shown) {
        return 0;
    }
    board.reset();
    if (!terminal.open(!isNtFamily())) {
        std::fputs("Console: no terminal to show the status screen on; running without it\n",
                   stderr);
        return 0;
    }
    // Only a terminal on standard output would have the trace written over
    // the display; a file or pipe there is left as it is.
    if (isatty(STDOUT_FILENO)) {
        capture.begin(STDOUT_FILENO);
    }
    FaultGuard::setTerminalReset(&ConsoleScreen::restoreTerminalAfterFault);
    if (shutdownSignals != nullptr) {
        shutdownSignals->setInterruptIgnored(true);
    }
    ProcessTimes atStart = process_clock::now();
    atStart.wall = process_clock::startWall();
    display.start(StatusDisplay::Options{isNtFamily(), true, kTicksPerMs}, atStart);
    terminal.show(display.shown());
    shown = true;
    return 0;
}

void ConsoleScreen::poll() {
    if (!shown) {
        return;
    }
    LiveIo io{terminal};
    display.poll(io);
}

int ConsoleScreen::inputHandle() const {
    return shown ? terminal.inputHandle() : -1;
}

Clock::time_point ConsoleScreen::nextRedraw(Clock::time_point now) const {
    if (!shown) {
        return Clock::kNever;
    }
    if (display.lastRedraw() == 0) {
        // F3 asks for the closing banner at once.
        return now;
    }
    // A moment past the turn, so that the second read then is the new one.
    constexpr auto kPastTheTurn = std::chrono::milliseconds(1);
    return now + std::chrono::nanoseconds(process_clock::untilNextSecond()) + kPastTheTurn;
}

void ConsoleScreen::shutdown() {
    if (!shown) {
        return;
    }
    shown = false;
    // Ctrl+C stays ignored: once the screen was up, the rest of the run,
    // shut-down included, ends only by F3 or a signal other than SIGINT.
    terminal.close();
    capture.release();
}

void ConsoleScreen::restoreTerminalAfterFault() {
    TerminalScreen::emergencyRestore();
    OutputCapture::emergencyRestore();
}
