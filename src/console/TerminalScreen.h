#pragma once

#include <cstdint>
#include <cstdio>

#include "console/CellGrid.h"

struct screen;

// The terminal under the status display: the controlling terminal in
// full-screen mode through curses, showing one CellGrid at a time in one
// update, and handing out the pending key codes without waiting.
class TerminalScreen {
  public:
    TerminalScreen() = default;
    ~TerminalScreen();
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    // Takes over /dev/tty. False, with nothing changed, when there is no
    // controlling terminal, its type is unknown or it cannot place the
    // cursor. The cursor stays visible only when asked for.
    bool open(bool cursorVisible = false);
    // Gives the terminal back as it was found. Idempotent.
    void close();
    bool isOpen() const { return term != nullptr; }

    // Shows `grid`, or the size notice while the terminal is under 80x25.
    void show(const CellGrid& grid);
    // The next pending key code, keys::kNone when there is none. A resize
    // is dealt with here (the last grid is shown again) and not handed out.
    int nextKeyCode();
    // Readable when keys may be pending, for the main loop's wait; -1 while
    // closed.
    int inputHandle() const;

    // Sets the terminal window's title where the terminal has a way to.
    static void setTitle(const char* title);
    // Leaves full-screen mode and restores the terminal's settings; safe in
    // a signal handler or a fault handler, where close() is not.
    static void emergencyRestore();

    static constexpr const char* kSizeNotice = "VANT needs an 80x25 terminal";

  private:
    void paint();
    void paintCells();
    void keysStayKeys();
    void teachModifiedKeys();
    void armRescue();
    short pairFor(int foreground, int background);

    struct screen* term = nullptr;
    FILE* tty = nullptr;
    CellGrid lastShown;
    bool unicode = false;
    bool sixteenColours = false;
    bool colours = false;
    short nextPair = 1;
    // The pair made for each foreground/background combination; 0 none yet.
    short pairs[16][16] = {};
};
