/*
 * Reads one deadline at seven clock values, requiring expired() to be true exactly when
 * waitMillis() is 0.
 */
#include "web/ConnectionDeadline.h"

#include <gtest/gtest.h>

namespace {

TEST(ConnectionDeadlineTest, EachWaitIsTheIdleTimeoutCutAtTheLifetimesEnd) {
    // The lifetime ends at 1000 + 10000 = 11000, so 9500 leaves 1500.
    ConnectionDeadline deadline(1000, 10000, 3000);
    struct Case {
        int64_t now;
        int wait;
    };
    for (Case c : {Case{1000, 3000}, Case{7999, 3000}, Case{8000, 3000}, Case{9500, 1500},
                   Case{10999, 1}, Case{11000, 0}, Case{50000, 0}}) {
        EXPECT_EQ(deadline.waitMillis(c.now), c.wait) << "at " << c.now;
        EXPECT_EQ(deadline.expired(c.now), c.wait == 0) << "at " << c.now;
    }
}

}  // namespace
