#include "telnet/LineDisplay.h"

#include <gtest/gtest.h>

namespace {

constexpr LineDisplay::Owner kOld = 7;
constexpr LineDisplay::Owner kNew = 8;

// A call winding down must not blank the line the host has since given to
// a new caller, and must not free it for a third call either.
TEST(LineDisplayTest, ACallWindingDownLeavesTheLineItsSuccessorTook) {
    LineDisplay lines;
    lines.show(5, kOld);
    lines.show(5, kNew);
    EXPECT_FALSE(lines.release(5, kOld));
    EXPECT_EQ(lines.shownBy(5), kNew);
    lines.forget(5, kOld);
    EXPECT_EQ(lines.shownBy(5), kNew);
    EXPECT_TRUE(lines.release(5, kNew));
    EXPECT_EQ(lines.shownBy(5), LineDisplay::kNobody);
}

TEST(LineDisplayTest, WhoMayBlankALine) {
    struct Case {
        const char* what;
        LineDisplay::Owner holder;  // kNobody: nobody shows the line
        LineDisplay::Owner asking;
        bool mayBlank;
    };
    const Case cases[] = {
        {"its own line", kOld, kOld, true},
        {"a line nobody shows", LineDisplay::kNobody, kOld, true},
        {"another call's line", kNew, kOld, false},
    };
    for (const Case& c : cases) {
        LineDisplay lines;
        lines.show(96, c.holder);
        EXPECT_EQ(lines.release(96, c.asking), c.mayBlank) << c.what;
        EXPECT_EQ(lines.shownBy(96), c.mayBlank ? LineDisplay::kNobody : c.holder) << c.what;
    }
}

// A call that leaves with its line still shown frees it for the next, and
// touches no other line.
TEST(LineDisplayTest, ALeavingCallFreesOnlyItsOwnLine) {
    LineDisplay lines;
    lines.show(1, kOld);
    lines.show(2, kNew);
    lines.forget(1, kOld);
    EXPECT_EQ(lines.shownBy(1), LineDisplay::kNobody);
    EXPECT_EQ(lines.shownBy(2), kNew);
    EXPECT_TRUE(lines.release(1, kNew));
}

// Line 0 is the line of a call the host has not given one: it is never
// held, so any call may always blank it.
TEST(LineDisplayTest, LineZeroIsNeverHeld) {
    LineDisplay lines;
    lines.show(0, kOld);
    EXPECT_EQ(lines.shownBy(0), LineDisplay::kNobody);
    EXPECT_TRUE(lines.release(0, kNew));
}

}  // namespace
