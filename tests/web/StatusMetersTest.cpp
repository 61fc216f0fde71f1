#include "web/StatusMeters.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kSecond = 1000000000ull;

MeterSample at(uint64_t wall, uint64_t kernel = 0, uint64_t user = 0, uint64_t in = 0,
               uint64_t out = 0) {
    MeterSample sample;
    sample.times = ProcessTimes{wall, kernel, user};
    sample.bytesIn = in;
    sample.bytesOut = out;
    return sample;
}

TEST(StatusMetersTest, SharesAndRatesOverTheLatestSecond) {
    StatusMeters meters(at(10 * kSecond, kSecond, kSecond, 1000, 5000));
    StatusFigures f = meters.update(
        at(12 * kSecond, kSecond + kSecond / 2, 2 * kSecond, 1000 + 4096, 5000 + 131072));
    EXPECT_EQ(f.kernelPercent, 25);
    EXPECT_EQ(f.userPercent, 50);
    EXPECT_EQ(f.idlePercent, 25);
    EXPECT_EQ(f.bytesInPerSecond, 2048u);
    EXPECT_EQ(f.bytesOutPerSecond, 65536u);
}

// Polled ten times a second, the figures still cover a whole second and
// do not drop to zero between two spans.
TEST(StatusMetersTest, AskingOftenerThanOnceASecondKeepsTheLastFigures) {
    StatusMeters meters(at(0));
    StatusFigures first = meters.update(at(kSecond, 0, 0, 3000, 0));
    EXPECT_EQ(first.bytesInPerSecond, 3000u);
    for (uint64_t tenth = 1; tenth < 10; ++tenth) {
        StatusFigures f = meters.update(at(kSecond + tenth * kSecond / 10, 0, 0, 3000, 0));
        EXPECT_EQ(f.bytesInPerSecond, 3000u) << tenth;
    }
    EXPECT_EQ(meters.update(at(2 * kSecond, 0, 0, 3000, 0)).bytesInPerSecond, 0u);
}

TEST(StatusMetersTest, BeforeTheFirstSecondTheProcessShowsIdle) {
    StatusMeters meters(at(5 * kSecond));
    StatusFigures f = meters.update(at(5 * kSecond + kSecond / 2, kSecond, kSecond));
    EXPECT_EQ(f.idlePercent, 100);
    EXPECT_EQ(f.kernelPercent, 0);
}

// Several processors give more CPU time than wall time: idle is held at 0
// and the shares at what three places show.
TEST(StatusMetersTest, MoreCpuThanWallTimeHoldsIdleAtZero) {
    StatusMeters meters(at(0));
    StatusFigures f = meters.update(at(kSecond, 30 * kSecond, 3 * kSecond));
    EXPECT_EQ(f.idlePercent, 0);
    EXPECT_EQ(f.kernelPercent, 999);
    EXPECT_EQ(f.userPercent, 300);
}

TEST(StatusMetersTest, AClockThatWentBackReadsAsIdle) {
    StatusMeters meters(at(10 * kSecond));
    StatusFigures f = meters.update(at(9 * kSecond, kSecond, kSecond, 100, 100));
    EXPECT_EQ(f.idlePercent, 100);
    EXPECT_EQ(f.kernelPercent, 0);
    EXPECT_EQ(f.bytesInPerSecond, 0u);
}

}  // namespace
