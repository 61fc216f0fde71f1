/*
 * Drives the status screen without a terminal: a test sets values on the board, polls the display
 * with a FakeIo, and looks at the character grid that comes out. The display asks FakeIo for keys,
 * the time and the CPU times, and hands it each finished grid. It draws once per second, or at
 * once when F3 is pressed, so redraw() steps the fake clock before polling. The running flag links
 * the two directions: F3 clears it, and the display reads it to choose the bottom notice. Grids
 * hold CP437 bytes, which helpers turn into UTF-8 where the expected text is written that way.
 */
#include "console/StatusDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "console/Cp437.h"
#include "console/StatusBoard.h"
#include "core/GuardedFlag.h"

namespace {

// Stands in for the terminal: key codes queued by the test, a clock the test
// sets, and every grid the display asked to show.
struct FakeIo {
    std::deque<int> keys;
    time_t second = 1700000000;  // 14 Nov 2023 22:13:20 UTC
    ProcessTimes times;
    std::vector<CellGrid> shown;

    int nextKeyCode() {
        if (keys.empty()) {
            // Tells the display that nothing more is waiting. This is also what separates a lone
            // Escape from one that prefixes another key.
            return keys::kNone;
        }
        int code = keys.front();
        keys.pop_front();
        return code;
    }
    time_t currentSecond() { return second; }
    ProcessTimes processTimes() { return times; }
    void show(const CellGrid& grid) { shown.push_back(grid); }
};
// Reports a mismatch with the interface here, at compile time, before any call to poll is looked
// at.
static_assert(ScreenIo<FakeIo>);

std::string utf8(char32_t u) {
    std::string out;
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        // Three bytes reach up to U+FFFF, which covers the characters of CP437. The full block
        // U+2588 becomes E2 96 88.
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
    return out;
}

// A stretch of a row as the terminal shows it.
std::string seen(const CellGrid& grid, int column, int row, int length) {
    std::string out;
    for (char c : grid.text(column, row, length)) {
        // The cast matters where char is signed: 0xDB would otherwise arrive as a negative number.
        // The length counts cells, so the result can be up to three times as many bytes.
        out += utf8(cp437::toUnicode(static_cast<uint8_t>(c)));
    }
    return out;
}

std::string repeat(int n, const std::string& s) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

int cellsOf(const CellGrid& grid, int column, int row) {
    int n = 0;
    for (char c : grid.text(column, row, 21)) {
        // A bar is 21 cells wide and a filled cell holds 0x16. This counts filled cells wherever
        // they stand, so the direction of filling needs a check of its own.
        n += c == '\x16';
    }
    return n;
}

class StatusDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fixes the time zone so that the date and clock texts are the same on any machine; tzset
        // makes the C library take up the new value.
        setenv("TZ", "UTC0", 1);
        tzset();
        display.start(StatusDisplay::Options{}, ProcessTimes{});
    }

    // The next second's redraw, as shown.
    const CellGrid& redraw() {
        // A poll within a second that is already drawn shows nothing, so the clock has to move
        // first.
        ++io.second;
        size_t before = io.shown.size();
        display.poll(io);
        EXPECT_EQ(io.shown.size(), before + 1) << "no redraw";
        // The reference is good until the next redraw, because adding another grid may move the
        // ones stored before it.
        return io.shown.back();
    }

    StatusBoard board;
    GuardedFlag running{true};
    // Built from board and running, so it has to be declared after both: members are constructed
    // in the order of their declaration.
    StatusDisplay display{board, running};
    FakeIo io;
};

TEST_F(StatusDisplayTest, FrameRowsAsDrawnAtStart) {
    const CellGrid& g = display.shown();
    // The right half repeats the left one 40 columns further on: the separators at 3, 29 and 34
    // come back at 43, 69 and 74.
    const std::string table =
        "█  ▐" + std::string(25, ' ') + "▌    ▌    ▐▌  ▐" + std::string(25, ' ') + "▌    ▌    █";
    const std::string stats =
        "█" + std::string(31, ' ') + "█" + std::string(14, ' ') + "█" + std::string(31, ' ') + "█";
    const std::string dots = repeat(16, "·");
    struct Row {
        // Column and length are in cells, and the stretches leave out the labels. On row 1 "
        // System Loading " takes columns 12 to 27, so the frame is picked up again at 28.
        int row, from, length;
        std::string text;
    };
    for (const Row& r : {
             Row{1, 0, 12, "█" + repeat(11, "▀")},
             Row{1, 28, 24, repeat(11, "▀") + "██" + repeat(11, "▀")},
             Row{1, 68, 12, repeat(11, "▀") + "█"},
             Row{2, 37, 6, "  ██  "},
             Row{3, 79, 1, "█"},
             Row{5, 0, 80, repeat(80, "▀")},
             Row{6, 0, 80,
                 "  #  Address                  SeqI SeqO   #  Address                  SeqI "
                 "SeqO "},
             Row{7, 0, 80, table},
             Row{14, 0, 80, table},
             Row{15, 0, 80, repeat(80, "▀")},
             Row{16, 0, 6, "█" + repeat(5, "▀")},
             Row{16, 26, 29, repeat(6, "▀") + "█" + std::string(14, ' ') + "█" + repeat(7, "▀")},
             Row{21, 0, 80, stats},
             Row{22, 0, 80, repeat(33, "▀") + std::string(14, ' ') + repeat(33, "▀")},
             Row{23, 0, 80, " Overview │" + dots + "│" + dots + "│" + dots + "│" + dots + "│ "},
             Row{24, 8, 3, " │ "},
             Row{24, 69, 4, " │ F"},
         }) {
        EXPECT_EQ(seen(g, r.from, r.row, r.length), r.text) << "row " << r.row;
    }
}

TEST_F(StatusDisplayTest, LabelsAndTheirColours) {
    struct Label {
        const char* text;
        int column, row, foreground, background;
    };
    const CellGrid& g = display.shown();
    for (Label l :
         {Label{" VANT 0.2M-32 ", 0, 0, 15, 1}, Label{" System Loading ", 12, 1, 0, 7},
          Label{"Idle", 3, 2, 10, 0}, Label{"%", 36, 2, 10, 0}, Label{"Krnl", 3, 3, 9, 0},
          Label{"%", 36, 3, 9, 0}, Label{"User", 3, 4, 6, 0}, Label{"%", 36, 4, 6, 0},
          Label{" System Thruput ", 52, 1, 0, 7}, Label{"Resp", 43, 2, 10, 0},
          Label{"ms", 75, 2, 10, 0}, Label{"Inpt", 43, 3, 9, 0}, Label{"ks", 75, 3, 9, 0},
          Label{"Outp", 43, 4, 6, 0}, Label{"ks", 75, 4, 6, 0},
          Label{" Connect Statistics ", 6, 16, 0, 7},
          Label{"Total # of connections:", 2, 17, 14, 0},
          Label{"Number of last session:", 2, 18, 14, 0},
          Label{"Number of threads used:", 2, 19, 14, 0},
          Label{"Number of next session:", 2, 20, 14, 0}, Label{" ZELB Statistics ", 55, 16, 0, 7},
          Label{"Last SAP:", 49, 17, 14, 0}, Label{"SAP servers on network:", 49, 18, 14, 0},
          Label{"Calls lost due to busy:", 49, 19, 14, 0},
          Label{"Calls lost to downtime:", 49, 20, 14, 0}, Label{"F3=Exit", 1, 24, 15, 6},
          Label{"F1=Help", 72, 24, 8, 6},
          // Frame colours, away from the labels.
          Label{" ", 20, 0, 0, 6}, Label{"\xDB", 0, 3, 7, 0}, Label{"  ", 1, 7, 7, 4},
          Label{"\xDB", 79, 14, 7, 4}, Label{"\xFA", 11, 23, 0, 7}, Label{" ", 0, 24, 0, 6}}) {
        std::string text = l.text;
        // Compared as raw CP437 bytes, unlike the frame rows: 0xDB is the full block and 0xFA the
        // middle dot.
        EXPECT_EQ(g.text(l.column, l.row, static_cast<int>(text.size())), text);
        // Colour is stored per cell, so a label could be right at its start and wrong further on.
        for (int i = 0; i < static_cast<int>(text.size()); ++i) {
            EXPECT_EQ(g.at(l.column + i, l.row).attribute,
                      CellGrid::attributeFor(l.foreground, l.background))
                << "'" << text << "' at " << l.column + i << "," << l.row;
        }
    }
}

TEST_F(StatusDisplayTest, NoticeIsCentredBetweenTheBottomBars) {
    std::string notice = display.shown().text(10, 24, 60);
    size_t first = notice.find_first_not_of(' ');
    size_t last = notice.find_last_not_of(' ');
    ASSERT_NE(first, std::string::npos);
    size_t before = first;
    size_t after = 59 - last;
    // A notice of odd length cannot be centred exactly in 60 cells, hence the allowance of one.
    // The larger side comes first because the subtraction is unsigned and would wrap below zero.
    EXPECT_LE(before > after ? before - after : after - before, 1u) << notice;
}

TEST_F(StatusDisplayTest, RedrawsOncePerSecondAndAtOnceAfterStart) {
    display.poll(io);
    ASSERT_EQ(io.shown.size(), 1u) << "the first poll after start redraws";
    // The clock has not moved since the first poll, so these two must add no grid.
    display.poll(io);
    display.poll(io);
    EXPECT_EQ(io.shown.size(), 1u);
    ++io.second;
    display.poll(io);
    EXPECT_EQ(io.shown.size(), 2u);
    EXPECT_EQ(display.lastRedraw(), io.second);
}

TEST_F(StatusDisplayTest, ClockShowsTheRedrawSecond) {
    // No poll has read the clock yet, so the grid made by start shows second 0 of the Unix epoch.
    EXPECT_EQ(display.shown().text(35, 18, 10), "01 Jan '70");
    EXPECT_EQ(display.shown().text(36, 20, 8), "00:00:00");
    const CellGrid& g = redraw();
    EXPECT_EQ(g.text(35, 18, 10), "14 Nov '23");
    // One second past the 22:13:20 that FakeIo starts with, as redraw() steps the clock before it
    // polls.
    EXPECT_EQ(g.text(36, 20, 8), "22:13:21");
    EXPECT_EQ(g.at(36, 20).attribute, CellGrid::attributeFor(15, 0));
}

TEST_F(StatusDisplayTest, FirstSixteenLinesInTheTableOddLeftEvenRight) {
    // Goes one past the 32 lines of the strip and well past the 16 of the table, so a line drawn
    // beyond either limit would show up.
    for (int line = 1; line <= 33; ++line) {
        board.setLineActive(line, 1);
        board.setLinePeer(line, ("peer" + std::to_string(line)).c_str());
        board.setLineSendSeq(line, static_cast<uint16_t>(line));
        board.setLineRecvSeq(line, static_cast<uint16_t>(0x100 + line));
    }
    const CellGrid& g = redraw();
    for (int line = 1; line <= 16; ++line) {
        // Two lines share a row: 5 and 6 both land on row 9, at columns 1 and 41, and 16 lands on
        // row 14, the last one.
        int row = 7 + (line - 1) / 2;
        int column = line % 2 ? 1 : 41;
        char expected[64];
        std::snprintf(expected, sizeof expected, "%2d", line);
        EXPECT_EQ(g.text(column, row, 2), expected);
        std::snprintf(expected, sizeof expected, "%-24s", ("peer" + std::to_string(line)).c_str());
        EXPECT_EQ(g.text(column + 4, row, 24), expected);
        std::snprintf(expected, sizeof expected, "%04X", line);
        EXPECT_EQ(g.text(column + 29, row, 4), expected);
        std::snprintf(expected, sizeof expected, "%04X", 0x100 + line);
        EXPECT_EQ(g.text(column + 34, row, 4), expected);
        EXPECT_EQ(g.at(column + 4, row).attribute, CellGrid::attributeFor(15, 4));
    }
    // Runs after the cells are filled in, to show that names and numbers have not written over the
    // separators.
    for (int row = 7; row <= 14; ++row) {
        EXPECT_EQ(seen(g, 0, row, 1), "█");
        EXPECT_EQ(seen(g, 3, row, 1), "▐") << row;
        EXPECT_EQ(seen(g, 29, row, 1), "▌") << row;
        EXPECT_EQ(seen(g, 39, row, 2), "▐▌") << row;
        EXPECT_EQ(seen(g, 79, row, 1), "█") << row;
    }
    // Lines 17 and on appear in the strip only, 33 and on nowhere.
    EXPECT_EQ(seen(g, 10, 23, 36), "│" + repeat(16, "☺") + "│" + repeat(16, "☺") + "│" + "·");
    EXPECT_EQ(g.at(11, 23).attribute, CellGrid::attributeFor(0, 7));
}

TEST_F(StatusDisplayTest, StripMarksFreeAndBusyLines) {
    for (int line : {2, 16, 17, 32}) {
        board.setLineActive(line, 1);
    }
    const CellGrid& g = redraw();
    EXPECT_EQ(seen(g, 11, 23, 16), "↑☺" + repeat(13, "↑") + "☺");
    EXPECT_EQ(seen(g, 28, 23, 16), "☺" + repeat(14, "↑") + "☺");
}

TEST_F(StatusDisplayTest, IdleLinesShowIdleAndBlankSequences) {
    board.setLineActive(3, 1);
    board.setLinePeer(3, "caller.example");
    // Stays set on the board when the line goes idle, so the blank sequence cells below must come
    // from the line's state and not from a zero.
    board.setLineSendSeq(3, 0xBEEF);
    redraw();
    board.setLineActive(3, 0);
    redraw();
    const CellGrid& g = redraw();  // the buffer that showed the call before
    EXPECT_EQ(g.text(1, 8, 38), " 3\xDE Idle                    \xDD    \xDD    ");
}

TEST_F(StatusDisplayTest, PeerIsCutTo24AndSequencesAreFourHexDigits) {
    board.setLineActive(2, 1);
    board.setLinePeer(2, "a-rather-long-host-name.example.org");
    // 161 is A1 in hex and has to be padded to 00A1, while 0xFFFF below fills the four digits
    // exactly.
    board.setLineSendSeq(2, 161);
    board.setLineRecvSeq(2, 0xFFFF);
    const CellGrid& g = redraw();
    EXPECT_EQ(g.text(41, 7, 38),
              " 2\xDE a-rather-long-host-name.\xDD"
              "00A1\xDD"
              "FFFF");
}

TEST_F(StatusDisplayTest, LineWithAnUnknownStateKeepsItsCell) {
    board.setLineActive(1, 1);
    board.setLinePeer(1, "first");
    // Drawn twice so that the name is in both buffers. Otherwise the old text expected below might
    // be missing from the one drawn next.
    redraw();
    redraw();
    // Neither 0 nor 1: the display must leave the table row and the strip mark as they were, even
    // though the peer has changed.
    board.setLineActive(1, 2);
    board.setLinePeer(1, "second");
    const CellGrid& g = redraw();
    EXPECT_EQ(g.text(5, 7, 6), "first ");
    EXPECT_EQ(seen(g, 11, 23, 1), "☺");
}

TEST_F(StatusDisplayTest, ResponseMeter) {
    struct Case {
        uint64_t loopMs;
        int polls;
        const char* shown;
        int cells;
    };
    for (Case c : {Case{100, 1, " 100", 20}, Case{101, 1, " 101", 21}, Case{300, 3, " 100", 20},
                   Case{5, 1, "   5", 1}, Case{0, 1, "   0", 0}, Case{9999, 1, "9999", 21}}) {
        // Starts a new count of polls, so the next drawing divides by c.polls alone: 300 ms over
        // three polls shows as 100.
        redraw();
        for (int i = 1; i < c.polls; ++i) {
            display.poll(io);  // same second: counted, not drawn
        }
        // The extra 999999 ns is one short of a millisecond and must be dropped, not rounded up:
        // 100 ms stays 100.
        board.setLoopTime(c.loopMs * 1000000 + 999999);
        const CellGrid& g = redraw();
        EXPECT_EQ(g.text(70, 2, 4), c.shown) << c.loopMs;
        EXPECT_EQ(cellsOf(g, 49, 2), c.cells) << c.loopMs;
    }
}

TEST_F(StatusDisplayTest, ResponseWithoutCounterIsNotAvailable) {
    // The loop time is set all the same on the next line, so N/A can only come from these options
    // and not from a missing value.
    display.start(StatusDisplay::Options{true, false, 0}, ProcessTimes{});
    board.setLoopTime(100000000);
    const CellGrid& g = redraw();
    EXPECT_EQ(g.text(70, 2, 4), " N/A");
    EXPECT_EQ(cellsOf(g, 49, 2), 0);
}

TEST_F(StatusDisplayTest, ThroughputMetersInKibPerRedraw) {
    struct Case {
        uint32_t bytes;
        const char* shown;
        int cells;
    };
    // The bars agree with KiB * 21 / 64, fraction dropped and held at 21: 3 gives 0, 4 gives 1, 63
    // gives 20 and 64 gives 21. One byte under 64 KiB already counts as 63.
    for (Case c : {Case{64 * 1024, "  64", 21}, Case{64 * 1024 - 1, "  63", 20},
                   Case{63 * 1024, "  63", 20}, Case{1023, "   0", 0}, Case{3 * 1024, "   3", 0},
                   Case{4 * 1024, "   4", 1}, Case{100 << 20, "102400", 21}}) {
        board.addBytesIn(c.bytes);
        board.addBytesOut(c.bytes);
        const CellGrid& g = redraw();
        // The length follows the expected text because 102400 runs to six characters, where the
        // others are padded to four.
        EXPECT_EQ(g.text(70, 3, static_cast<int>(std::strlen(c.shown))), c.shown) << c.bytes;
        EXPECT_EQ(g.text(70, 4, static_cast<int>(std::strlen(c.shown))), c.shown) << c.bytes;
        EXPECT_EQ(cellsOf(g, 49, 3), c.cells) << c.bytes;
        EXPECT_EQ(cellsOf(g, 49, 4), c.cells) << c.bytes;
    }
    const CellGrid& g = redraw();
    EXPECT_EQ(g.text(70, 3, 4), "   0") << "the count is taken by each redraw";
}

TEST_F(StatusDisplayTest, LoadMeters) {
    struct Case {
        // Over the interval, in ms.
        int64_t wall, kernel, user;
        const char *idle, *krnl, *usr;
        int idleCells, kernelCells, userCells;
    };
    const uint64_t ms = 1000000;
    // At 25 % the exact share of 21 cells is 5.25 and 5 are filled; at 50 % it is 10.5 and 11 are
    // filled. A load of 1000 % or more is held at 999 to fit three digits, and idle stops at 0
    // when CPU time exceeds wall time.
    for (Case c : {Case{1000, 250, 500, " 25", " 25", " 50", 5, 5, 11},
                   Case{1000, 0, 0, "100", "  0", "  0", 21, 0, 0},
                   // Several processors: more CPU time than wall time.
                   Case{1000, 1500, 2000, "  0", "150", "200", 0, 21, 21},
                   Case{1000, 10000, 30000, "  0", "999", "999", 0, 21, 21},
                   // The wall clock went back.
                   Case{-5000, 100, 100, "100", "  0", "  0", 21, 0, 0}}) {
        // The times are running totals and the meters show the difference between two redraws, so
        // each case adds its interval to what the last one left.
        ProcessTimes before = io.times;
        // A negative interval becomes a huge unsigned number, but addition modulo 2^64 still takes
        // the 5 seconds off.
        io.times.wall = before.wall + static_cast<uint64_t>(c.wall) * ms;
        io.times.kernel = before.kernel + static_cast<uint64_t>(c.kernel) * ms;
        io.times.user = before.user + static_cast<uint64_t>(c.user) * ms;
        const CellGrid& g = redraw();
        EXPECT_EQ(g.text(33, 2, 3), c.idle) << c.wall << "/" << c.kernel << "/" << c.user;
        EXPECT_EQ(g.text(33, 3, 3), c.krnl);
        EXPECT_EQ(g.text(33, 4, 3), c.usr);
        EXPECT_EQ(g.text(36, 2, 1), "%");
        EXPECT_EQ(cellsOf(g, 9, 2), c.idleCells);
        EXPECT_EQ(cellsOf(g, 9, 3), c.kernelCells);
        EXPECT_EQ(cellsOf(g, 9, 4), c.userCells);
        EXPECT_EQ(g.text(9, 3, 1), c.kernelCells ? "\x16" : " ") << "bars fill from the left";
        EXPECT_EQ(g.at(9, 4).attribute, CellGrid::attributeFor(6, 0));
        EXPECT_EQ(g.at(33, 3).attribute, CellGrid::attributeFor(9, 0));
    }
}

TEST_F(StatusDisplayTest, LoadPanelWithoutMetersSaysNotAvailable) {
    // Start is called again to replace the options from SetUp. With the first one false, the three
    // load rows show N/A and empty bars.
    display.start(StatusDisplay::Options{false, true, 1000000}, ProcessTimes{});
    const CellGrid& g = redraw();
    for (int row = 2; row <= 4; ++row) {
        EXPECT_EQ(g.text(33, row, 4), " N/A") << row;
        EXPECT_EQ(cellsOf(g, 9, row), 0);
    }
}

TEST_F(StatusDisplayTest, StatisticsRightAlignedAndSapNamePrintedWhole) {
    board.setTotalConnections(65535);
    board.setLastSession(7);
    board.setThreadCount(12);
    board.setNextSession(8);
    board.setSapServerCount(3);
    board.setCallsLostBusy(2);
    board.setCallsLostDown(40000);
    board.setLastSap("TWENTY-CHARS-SERVER1");
    const CellGrid& g = redraw();
    EXPECT_EQ(g.text(26, 17, 5), "65535");
    EXPECT_EQ(g.text(26, 18, 5), "    7");
    EXPECT_EQ(g.text(26, 19, 5), "   12");
    EXPECT_EQ(g.text(26, 20, 5), "    8");
    // The name begins at column 59 and the border stands at 79, which leaves exactly 20
    // characters.
    EXPECT_EQ(g.text(59, 17, 21), "TWENTY-CHARS-SERVER1\xDB");
    EXPECT_EQ(g.text(73, 18, 5), "    3");
    EXPECT_EQ(g.text(73, 19, 5), "    2");
    EXPECT_EQ(g.text(73, 20, 5), "40000");
    EXPECT_EQ(g.at(73, 20).attribute, CellGrid::attributeFor(14, 0));

    // Longer names stop at the box's border, and leave nothing behind.
    board.setLastSap("A-SERVER-NAME-OF-MORE-THAN-TWENTY-ONE");
    EXPECT_EQ(redraw().text(59, 17, 21), "A-SERVER-NAME-OF-MOR\xDB");
    board.setLastSap("ZELB");
    // The second redraw comes back to the buffer that held the long name, whose tail the 16 blanks
    // must cover.
    redraw();
    EXPECT_EQ(redraw().text(59, 17, 21), "ZELB" + std::string(16, ' ') + "\xDB");
}

TEST_F(StatusDisplayTest, ShutdownBannerOnceTheFlagIsClear) {
    std::string notice = redraw().text(10, 24, 60);
    EXPECT_EQ(notice.find("shutting"), std::string::npos);
    running.set(false);
    // The notice has 25 characters in 60 cells, so 17 blanks go before it and 18 after: the odd
    // one falls on the right.
    const CellGrid& g = redraw();
    EXPECT_EQ(g.text(9, 24, 62),
              "\xB3                 VANT is shutting down ...                  \xB3");
    EXPECT_EQ(g.at(10, 24).attribute, CellGrid::attributeFor(15, 6));
}

TEST_F(StatusDisplayTest, F3StopsAndRedrawsInTheSamePoll) {
    // Uses up this second's regular drawing, so a second grid can be due to F3 alone.
    redraw();
    // Plain keys before F3 must not stop the reading, and those behind it must not stay queued for
    // the next poll.
    io.keys = {'a', keys::functionKey(1), keys::functionKey(3), 'b', keys::resizeKey()};
    display.poll(io);  // same second
    ASSERT_EQ(io.shown.size(), 2u) << "F3 forces the redraw";
    EXPECT_FALSE(running.get());
    EXPECT_TRUE(io.keys.empty()) << "the records after F3 are read too";
    EXPECT_NE(io.shown.back().text(10, 24, 60).find("VANT is shutting down"), std::string::npos);
}

TEST_F(StatusDisplayTest, ModifiedKeysEndThePollAndLeaveTheRestQueued) {
    const int f3 = keys::functionKey(3);
    struct Case {
        const char* name;
        std::vector<int> press;
    };
    // Shifted, Ctrl and Alt F3 are function keys 15, 27 and 51, that is 3 plus 12, 24 and 48.
    // Escape followed by F3 counts as one modified press, so its F3 must not stop the program.
    for (const Case& c :
         {Case{"Shift+F3", {keys::functionKey(15)}}, Case{"Ctrl+F3", {keys::functionKey(27)}},
          Case{"Alt+F3", {keys::functionKey(51)}}, Case{"taught sequence", {keys::modifiedKey()}},
          Case{"Escape-prefixed F3", {keys::kEscape, f3}}, Case{"Ctrl+C", {3}}}) {
        // The case before ended with a plain F3, which cleared the flag.
        running.set(true);
        redraw();
        io.keys.assign(c.press.begin(), c.press.end());
        io.keys.push_back(f3);
        io.keys.push_back('z');
        // Makes a redraw due, so its absence shows that the modified key cut the poll short.
        ++io.second;
        size_t shownBefore = io.shown.size();
        display.poll(io);
        EXPECT_TRUE(running.get()) << c.name;
        EXPECT_EQ(io.shown.size(), shownBefore) << c.name << ": no redraw in that poll";
        // What is left is the plain F3 and the z; the whole modified press has been read,
        // including both codes of the Escape form.
        ASSERT_EQ(io.keys.size(), 2u) << c.name;
        EXPECT_EQ(io.keys.front(), f3) << c.name;

        display.poll(io);
        EXPECT_FALSE(running.get()) << c.name << ": the queued F3 is read by the next poll";
        EXPECT_TRUE(io.keys.empty());
    }
}

TEST_F(StatusDisplayTest, LoneEscapeIsAPlainKey) {
    redraw();
    // Nothing follows the Escape, so it prefixes no key, and the redraw that is due goes ahead.
    io.keys = {keys::kEscape};
    ++io.second;
    display.poll(io);
    EXPECT_EQ(io.shown.size(), 2u);
    EXPECT_TRUE(running.get());
}

TEST_F(StatusDisplayTest, KeyFloodIsReadOverSeveralPolls) {
    redraw();
    // Fills one poll to its limit exactly and leaves F3 just behind it. The limit lets a poll
    // return however many keys are waiting.
    io.keys.assign(StatusDisplay::kMaxPressesPerPoll, 'x');
    io.keys.push_back(keys::functionKey(3));
    display.poll(io);
    EXPECT_TRUE(running.get());
    EXPECT_EQ(io.keys.size(), 1u);
    display.poll(io);
    EXPECT_FALSE(running.get());
}

}  // namespace
