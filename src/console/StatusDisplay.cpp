/*
 * Draws the 80 by 25 status screen into two cell grids used in turn. start puts the fixed frame
 * and labels into both; after that each redraw switches grids and overwrites just the changing
 * fields, so each field must blank out its own older text. CPU load comes from the difference
 * between two successive time samples, and the other figures from the board, read under a single
 * hold of its lock. Drawing goes through the current grid, whose position and colour are set
 * before text is written.
 */
#include "console/StatusDisplay.h"

#include <array>
#include <string>

#include "console/StatusBoard.h"

namespace {

// Bars start at columns 9 and 49 and so end at 29 and 69, short of the figures at 33 and 70.
constexpr int kBarCells = 21;
constexpr uint8_t kBarCell = 0x16;
constexpr uint8_t kLineInUse = 0x01;
constexpr uint8_t kLineFree = 0x18;

// Between the two bars of the bottom row, 60 characters.
constexpr char kNotice[] = "      Telnet callers bridged to the ZELB host over IPX      ";
// The notice and the shutdown banner must have equal length, since the banner is written over the
// notice from column 10 to 69 and has to cover it without touching the bars beside it.
static_assert(sizeof kNotice - 1 == 60);
constexpr char kShutdownBanner[] = "                 VANT is shutting down ...                  ";
static_assert(sizeof kShutdownBanner - 1 == 60);

// The frame rows are written with stand-ins that read easily here and are
// turned into their code page 437 bytes: @ full block, ^ upper half block,
// > right half block, < left half block, | light vertical, : middle dot.
std::string toCodePage(std::string row) {
    for (char& c : row) {
        switch (c) {
            case '@':
                c = static_cast<char>(0xDB);
                break;
            case '^':
                c = static_cast<char>(0xDF);
                break;
            case '>':
                c = static_cast<char>(0xDE);
                break;
            case '<':
                c = static_cast<char>(0xDD);
                break;
            case '|':
                c = static_cast<char>(0xB3);
                break;
            case ':':
                c = static_cast<char>(0xFA);
                break;
            default:
                break;
        }
    }
    return row;
}

std::string run(int n, char c) {
    return std::string(static_cast<size_t>(n), c);
}

struct FrameRow {
    std::string text;
    int foreground, background;
};

std::array<FrameRow, CellGrid::kRows> buildFrame() {
    const std::string meters = "@" + run(38, ' ') + "@@" + run(38, ' ') + "@";
    // The borders fix the columns used by drawLineCell: in the left half the number is at 1, the
    // address from 4 to 28, and the two sequence fields at 30 and 35. The right half is the same,
    // shifted by 40. Each frame row must come to 80 characters.
    const std::string table =
        "@  >" + run(25, ' ') + "<    <    ><  >" + run(25, ' ') + "<    <    @";
    // The 14 blank columns in the middle, 33 to 46, hold the date and the time.
    const std::string stats = "@" + run(31, ' ') + "@" + run(14, ' ') + "@" + run(31, ' ') + "@";
    const std::string dots = run(16, ':');
    std::array<FrameRow, CellGrid::kRows> rows;
    rows[0] = {run(80, ' '), 0, 6};
    rows[1] = {"@" + run(38, '^') + "@@" + run(38, '^') + "@", 7, 0};
    rows[2] = rows[3] = rows[4] = {meters, 7, 0};
    rows[5] = rows[15] = {run(80, '^'), 7, 0};
    rows[6] = {"  #  Address                  SeqI SeqO   #  Address                  SeqI SeqO ",
               0, 7};
    for (int r = 7; r <= 14; ++r) {
        rows[r] = {table, 7, 4};
    }
    rows[16] = {"@" + run(31, '^') + "@" + run(14, ' ') + "@" + run(31, '^') + "@", 7, 0};
    for (int r = 17; r <= 21; ++r) {
        rows[r] = {stats, 7, 0};
    }
    rows[22] = {run(33, '^') + run(14, ' ') + run(33, '^'), 7, 0};
    // The four dotted groups start at columns 11, 28, 45 and 62; drawLines fills the first two and
    // leaves the others dotted.
    rows[23] = {" Overview |" + dots + "|" + dots + "|" + dots + "|" + dots + "| ", 0, 7};
    rows[24] = {run(9, ' ') + "|" + kNotice + "|" + run(9, ' '), 0, 6};
    for (FrameRow& row : rows) {
        row.text = toCodePage(row.text);
    }
    return rows;
}

struct Label {
    const char* text;
    int column, row, foreground, background;
};

constexpr Label kLabels[] = {
    {" VANT 0.2M-32 ", 0, 0, 15, 1},
    {" System Loading ", 12, 1, 0, 7},
    {"Idle", 3, 2, 10, 0},
    {"%", 36, 2, 10, 0},
    {"Krnl", 3, 3, 9, 0},
    {"%", 36, 3, 9, 0},
    {"User", 3, 4, 6, 0},
    {"%", 36, 4, 6, 0},
    {" System Thruput ", 52, 1, 0, 7},
    {"Resp", 43, 2, 10, 0},
    {"ms", 75, 2, 10, 0},
    {"Inpt", 43, 3, 9, 0},
    {"ks", 75, 3, 9, 0},
    {"Outp", 43, 4, 6, 0},
    {"ks", 75, 4, 6, 0},
    {" Connect Statistics ", 6, 16, 0, 7},
    {"Total # of connections:", 2, 17, 14, 0},
    {"Number of last session:", 2, 18, 14, 0},
    {"Number of threads used:", 2, 19, 14, 0},
    {"Number of next session:", 2, 20, 14, 0},
    {" ZELB Statistics ", 55, 16, 0, 7},
    {"Last SAP:", 49, 17, 14, 0},
    {"SAP servers on network:", 49, 18, 14, 0},
    {"Calls lost due to busy:", 49, 19, 14, 0},
    {"Calls lost to downtime:", 49, 20, 14, 0},
    {"F3=Exit", 1, 24, 15, 6},
    {"F1=Help", 72, 24, 8, 6},
};

// The share of one CPU time over the wall time, as a whole percentage and
// as bar cells.
struct Share {
    int percent;
    int cells;
};

Share shareOf(double ratio) {
    // Several processors give more CPU time than wall time; past 9.99 the
    // figure would no longer fit its three places (and the bar is full).
    double held = ratio > 9.99 ? 9.99 : ratio;
    // Both values are rounded to nearest: a ratio of 0.5 gives 50 percent and 11 of the 21 cells.
    // The percentage may pass 100, but the cells stop at the bar's length.
    int cells = static_cast<int>(held * kBarCells + 0.5);
    return Share{static_cast<int>(held * 100 + 0.5), cells > kBarCells ? kBarCells : cells};
}

}  // namespace

StatusDisplay::StatusDisplay(StatusBoard& board, GuardedFlag& runningFlag)
    : board(board), runningFlag(runningFlag) {}

void StatusDisplay::start(const Options& chosen, const ProcessTimes& atStart) {
    options = chosen;
    previous = atStart;
    lastDrawTime = 0;
    pollCount = 0;
    // redraw never draws the frame, so both grids need it beforehand. The loop leaves bufferB
    // current, which makes bufferA the first grid redrawn. Until then the clock shows time 0 in
    // the local zone.
    for (CellGrid* grid : {&bufferA, &bufferB}) {
        current = grid;
        drawFrame();
        drawClock();
    }
}

void StatusDisplay::redraw(time_t now, const ProcessTimes& times) {
    // The grid drawn last is left untouched, so it still holds the previous picture while this one
    // is built.
    current = current == &bufferB ? &bufferA : &bufferB;
    lastDrawTime = now;
    drawLoad(times);
    // Read before the board is held, so that no other lock is taken under it.
    bool running = runningFlag.get();
    board.lockForDrawing();
    drawLines();
    drawThroughput();
    drawConnectStats();
    drawHostStats();
    drawShutdownBanner(running);
    board.unlockAfterDrawing();
    drawClock();
    // Cleared only after drawThroughput has divided by it, so the next average covers just the
    // polls that follow.
    pollCount = 0;
}

void StatusDisplay::drawFrame() {
    // Built on the first call and then shared, as the frame does not change.
    static const std::array<FrameRow, CellGrid::kRows> frame = buildFrame();
    for (int r = 0; r < CellGrid::kRows; ++r) {
        current->moveTo(0, r);
        current->setColour(frame[r].foreground, frame[r].background);
        current->writeText(frame[r].text.c_str());
    }
    // The labels lie on top of the frame rows, so they have to come after them.
    drawLabels();
}

void StatusDisplay::drawLabels() {
    for (const Label& label : kLabels) {
        current->moveTo(label.column, label.row);
        current->setColour(label.foreground, label.background);
        current->writeText(label.text);
    }
}

void StatusDisplay::drawBar(int column, int row, int cells) {
    char bar[kBarCells + 1];
    // All 21 cells are written, blanks included, so that a shorter bar wipes the end of a longer
    // one. The colour is whatever the caller set.
    for (int i = 0; i < kBarCells; ++i) {
        bar[i] = i < cells ? static_cast<char>(kBarCell) : ' ';
    }
    bar[kBarCells] = '\0';
    current->moveTo(column, row);
    current->writeText(bar);
}

void StatusDisplay::drawLoad(const ProcessTimes& times) {
    if (!options.loadMeters) {
        // The text takes columns 34 to 36 and so also covers the percent sign of the label.
        for (Label na :
             {Label{"N/A", 34, 2, 10, 0}, Label{"N/A", 34, 3, 9, 0}, Label{"N/A", 34, 4, 6, 0}}) {
            current->moveTo(na.column, na.row);
            current->setColour(na.foreground, na.background);
            current->writeText(na.text);
        }
        return;
    }
    // Unsigned differences: a clock that went back gives a huge wall time
    // and so shows an idle process rather than a negative load.
    uint64_t dW = times.wall - previous.wall;
    uint64_t dK = times.kernel - previous.kernel;
    uint64_t dU = times.user - previous.user;
    // The next redraw then measures its own interval, not the time since start.
    previous = times;
    double wall = static_cast<double>(dW);
    // Two samples with the same wall time would divide by zero; they count as no load. As an
    // example, 100 ms of kernel and 250 ms of user time in one second give 10 percent with 2 cells
    // and 25 percent with 5 cells, leaving 65 percent and 14 cells idle.
    Share kernel = shareOf(dW == 0 ? 0.0 : static_cast<double>(dK) / wall);
    Share user = shareOf(dW == 0 ? 0.0 : static_cast<double>(dU) / wall);
    // Idle is the remainder, so the three figures add up to 100 and the bars to 21 as long as it
    // is not negative. It can fall below zero with several busy processors, or by rounding: two
    // shares of 0.5 take 11 cells each, which makes -1. The meters below show 0 then.
    int idlePercent = 100 - user.percent - kernel.percent;
    int idleCells = kBarCells - user.cells - kernel.cells;
    struct Meter {
        int row, foreground, percent, cells;
    };
    for (Meter m :
         {Meter{2, 10, idlePercent < 0 ? 0 : idlePercent, idleCells < 0 ? 0 : idleCells},
          Meter{3, 9, kernel.percent, kernel.cells}, Meter{4, 6, user.percent, user.cells}}) {
        current->setColour(m.foreground, 0);
        current->moveTo(33, m.row);
        current->printText("%3d", m.percent);
        drawBar(9, m.row, m.cells);
    }
}

void StatusDisplay::drawThroughput() {
    int32_t resp = 0;
    // The checks also keep both divisions from a zero divisor. With 1000000 ticks per ms, a loop
    // time of 50000000 over 5 polls gives 10 ms; fractions are dropped.
    if (options.perfAvailable && options.ticksPerMs != 0 && pollCount > 0) {
        uint64_t ms = board.getLoopTime() / options.ticksPerMs;
        resp = static_cast<int32_t>(ms / static_cast<uint64_t>(pollCount));
    }
    // Taking the count clears it, so the figure covers the time since the last redraw. The shift
    // gives whole KiB and the rest is not carried over: 1500 bytes show as 1.
    uint32_t in = board.takeBytesIn() >> 10;
    uint32_t out = board.takeBytesOut() >> 10;
    // The factor is the single-precision 0.01 (0.0099999998) carried in
    // double, so that exactly 100 ms fills 20 cells and 101 ms all 21.
    double respShare = static_cast<double>(resp) * static_cast<double>(0.01f) * kBarCells;
    int respCells = respShare >= kBarCells ? kBarCells : static_cast<int>(respShare);
    auto kibCells = [](uint32_t kib) {
        // A full bar stands for 64 KiB. Rounding down means 3 KiB show no cell, 4 KiB the first
        // one and 32 KiB ten.
        uint64_t cells = static_cast<uint64_t>(kib) * kBarCells / 64;
        return cells > kBarCells ? kBarCells : static_cast<int>(cells);
    };
    struct Meter {
        int row, foreground, cells;
    };
    current->setColour(10, 0);
    current->moveTo(70, 2);
    if (options.perfAvailable) {
        current->printText("%4d", resp);
    } else {
        // Four characters wide like the number it replaces, so either one covers the other.
        current->writeText(" N/A");
    }
    current->setColour(9, 0);
    current->moveTo(70, 3);
    current->printText("%4d", static_cast<int>(in));
    current->setColour(6, 0);
    current->moveTo(70, 4);
    current->printText("%4d", static_cast<int>(out));
    for (Meter m :
         {Meter{2, 10, respCells}, Meter{3, 9, kibCells(in)}, Meter{4, 6, kibCells(out)}}) {
        current->setColour(m.foreground, 0);
        drawBar(49, m.row, m.cells);
    }
}

void StatusDisplay::drawLines() {
    for (int r = 0; r < 8; ++r) {
        current->setColour(15, 4);
        drawLineCell(2 * r, 1, 7 + r);
        drawLineCell(2 * r + 1, 41, 7 + r);
    }
    // The strips reach further than the table: they mark slots 0 to 31, in two groups of 16.
    drawStrip(0, 11);
    drawStrip(16, 28);
}

void StatusDisplay::drawLineCell(int slot, int column, int row) {
    int32_t active = board.getLineActive(slot);
    // Any other state leaves the cell as this grid last had it, while drawStrip still marks the
    // line as in use.
    if (active != 0 && active != 1) {
        return;
    }
    current->moveTo(column, row);
    current->printText("%2d", slot + 1);
    current->moveTo(column + 4, row);
    // Padding clears the rest of an earlier address, and the cut at 24 characters keeps a long one
    // off the border right after the field.
    current->printText("%-24.24s", active == 0 ? "Idle" : board.getLinePeer(slot));
    current->moveTo(column + 29, row);
    if (active == 0) {
        // Four blanks remove the hex digits left from when the line was active.
        current->writeText("    ");
    } else {
        current->printText("%04X", board.getLineSendSeq(slot));
    }
    current->moveTo(column + 34, row);
    if (active == 0) {
        current->writeText("    ");
    } else {
        current->printText("%04X", board.getLineRecvSeq(slot));
    }
}

void StatusDisplay::drawStrip(int firstSlot, int column) {
    char strip[17];
    for (int i = 0; i < 16; ++i) {
        // Neither mark is zero, so the string ends only at the terminator set after the loop.
        strip[i] =
            static_cast<char>(board.getLineActive(firstSlot + i) != 0 ? kLineInUse : kLineFree);
    }
    strip[16] = '\0';
    current->setColour(0, 7);
    current->moveTo(column, 23);
    current->writeText(strip);
}

void StatusDisplay::drawConnectStats() {
    current->setColour(14, 0);
    // The order must follow the labels in rows 17 to 20, as the values are placed by index. The
    // 16-bit ones need at most the five places given.
    const int values[] = {board.getTotalConnections(), board.getLastSession(),
                          board.getThreadCount(), board.getNextSession()};
    for (int i = 0; i < 4; ++i) {
        current->moveTo(26, 17 + i);
        current->printText("%5d", values[i]);
    }
}

void StatusDisplay::drawHostStats() {
    current->setColour(14, 0);
    current->moveTo(59, 17);
    // Padded to 19 and never cut below that, but held inside the box: a
    // longer name would overwrite the right border and leave its tail
    // there after the next, shorter one.
    current->printText("%-20.20s", board.getLastSap());
    // Busy comes before downtime here to match the labels in rows 19 and 20.
    const int values[] = {board.getSapServerCount(), board.getCallsLostBusy(),
                          board.getCallsLostDown()};
    for (int i = 0; i < 3; ++i) {
        current->moveTo(73, 18 + i);
        current->printText("%5d", values[i]);
    }
}

void StatusDisplay::drawShutdownBanner(bool running) {
    if (running) {
        return;
    }
    current->setColour(15, 6);
    current->moveTo(10, 24);
    // No redraw puts the notice back, so the banner stays in this grid until start draws the frame
    // again.
    current->writeText(kShutdownBanner);
}

void StatusDisplay::drawClock() {
    tm local{};
    localtime_r(&lastDrawTime, &local);
    char date[16];
    char clock[16];
    // strftime returns 0 when the text does not fit, and the buffer's contents are then undefined,
    // so it is made an empty string before use.
    if (std::strftime(date, sizeof date, "%d %b '%y", &local) == 0) {
        date[0] = '\0';
    }
    if (std::strftime(clock, sizeof clock, "%H:%M:%S", &local) == 0) {
        clock[0] = '\0';
    }
    current->setColour(15, 0);
    current->moveTo(35, 18);
    current->writeText(date);
    current->moveTo(36, 20);
    current->writeText(clock);
}
