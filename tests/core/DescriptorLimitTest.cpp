#include "core/DescriptorLimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// The soft limit goes up to the hard one (a burst of callers needs a few
// descriptors each), and never beyond what the system allows.
TEST(DescriptorLimitTest, SoftLimitIsRaisedToTheHardLimit) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_cur > 1) {
        rlimit lowered = before;
        lowered.rlim_cur = before.rlim_cur / 2;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    long result = DescriptorLimit::raiseToHardLimit();
    rlimit after{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
    if (after.rlim_cur != RLIM_INFINITY) {
        EXPECT_EQ(result, static_cast<long>(after.rlim_cur));
    }
}

}  // namespace
