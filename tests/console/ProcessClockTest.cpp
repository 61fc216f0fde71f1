/*
 * Checks how the process start time is picked out of a stat line, and that the live clock moves
 * forward while the process burns CPU time.
 */
#include "console/ProcessClock.h"

#include <gtest/gtest.h>

namespace {

TEST(ProcessClockTest, StartTicksFromStatLines) {
    // S is field 3 and 18 numbers follow it, so 987654 is field 22. Counting has to begin after
    // the last closing bracket, because the name may itself hold blanks and brackets.
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 987654 19 20";
    struct Case {
        std::string line;
        int64_t ticks;
    };
    for (const Case& c :
         {Case{"42 (vant)" + tail, 987654}, Case{"42 (a (b) c)" + tail, 987654},
          Case{"42 (two words)" + tail, 987654}, Case{"42 (vant) S 1 2 3", -1},
          Case{"42 vant" + tail, -1},
          Case{"42 (vant) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 x1", -1}, Case{"", -1}}) {
        EXPECT_EQ(process_clock::parseStartTicks(c.line), c.ticks) << c.line;
    }
}

TEST(ProcessClockTest, ThisProcessStartedBeforeNowAndSpendsCpu) {
    ProcessTimes first = process_clock::now();
    uint64_t start = process_clock::startWall();
    EXPECT_LE(start, first.wall);
    volatile uint64_t sink = 0;
    for (ProcessTimes t = first; t.user + t.kernel == first.user + first.kernel;
         t = process_clock::now()) {
        sink = sink + 1;
    }
    EXPECT_GT(process_clock::now().wall, first.wall);
}

}  // namespace
