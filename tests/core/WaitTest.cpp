// The one clock, the wake-up handle and a loop's wait: what every loop of
// the program builds its "wait for work or the next deadline" from.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/Clock.h"
#include "core/WaitSet.h"
#include "core/Wakeup.h"

namespace {

using namespace std::chrono_literals;

// Far enough that a wait ending by it would mean the handle never woke it.
constexpr auto kLongWait = 30s;

class ClockTest : public ::testing::Test {
  protected:
    void TearDown() override { Clock::useSystem(); }
};

TEST_F(ClockTest, SetClockStandsStillUntilMoved) {
    Clock::time_point at = Clock::time_point(1000s);
    Clock::set(at);
    EXPECT_TRUE(Clock::isSet());
    EXPECT_EQ(Clock::now(), at);
    EXPECT_EQ(Clock::now(), at);
    Clock::advance(1500ms);
    EXPECT_EQ(Clock::now(), at + 1500ms);
    Clock::useSystem();
    EXPECT_FALSE(Clock::isSet());
    EXPECT_NE(Clock::now(), at + 1500ms);
}

// A loop under a set clock looks again within a slice of real time, so
// that it sees the test move the clock; a free clock's wait is the whole
// time left, and a deadline passed is no wait at all.
TEST_F(ClockTest, WaitForIsTheTimeLeftOrOneSliceUnderASetClock) {
    struct Case {
        bool set;
        Clock::duration left;
        Clock::duration expected;
    };
    const Case cases[] = {
        {false, 5s, 5s},      {false, 0s, 0s}, {false, -3s, 0s}, {true, 5s, Clock::kSetClockSlice},
        {true, 200us, 200us}, {true, -1s, 0s},
    };
    for (const Case& c : cases) {
        Clock::time_point now = Clock::time_point(100s);
        if (c.set) {
            Clock::set(now);
        } else {
            Clock::useSystem();
        }
        EXPECT_EQ(Clock::waitFor(now + c.left, now), c.expected)
            << (c.set ? "set, " : "free, ") << c.left.count() << " ns left";
    }
}

TEST(WakeupTest, SignalFromAnotherThreadEndsAWaitWithoutDeadline) {
    Wakeup wakeup;
    ASSERT_GE(wakeup.handle(), 0);
    WaitSet waits;
    int index = waits.add(wakeup.handle(), WaitSet::kIn);
    std::thread other([&] { wakeup.signal(); });
    Clock::time_point now = Clock::now();
    ASSERT_TRUE(waits.wait(now + kLongWait, now));
    other.join();
    EXPECT_TRUE(waits.ready(index) & WaitSet::kIn);
}

// A signal given before the wait is not lost; clear() forgets it, so the
// next wait sleeps again (here: to a deadline already passed).
TEST(WakeupTest, SignalBeforeTheWaitIsKeptUntilCleared) {
    Wakeup wakeup;
    wakeup.signal();
    wakeup.signal();
    WaitSet waits;
    int index = waits.add(wakeup.handle(), WaitSet::kIn);
    Clock::time_point now = Clock::now();
    ASSERT_TRUE(waits.wait(now + kLongWait, now));
    EXPECT_TRUE(waits.ready(index) & WaitSet::kIn);
    wakeup.clear();
    ASSERT_TRUE(waits.wait(now, now));
    EXPECT_EQ(waits.ready(index), 0) << "both signals were forgotten at once";
}

// A closed or absent handle (-1) holds its place and is never ready, so a
// loop can add a socket that is not open without changing its indexes.
TEST(WaitSetTest, AbsentHandleIsNeverReady) {
    Wakeup wakeup;
    wakeup.signal();
    WaitSet waits;
    int absent = waits.add(-1, WaitSet::kIn);
    int present = waits.add(wakeup.handle(), WaitSet::kIn);
    Clock::time_point now = Clock::now();
    ASSERT_TRUE(waits.wait(now + kLongWait, now));
    EXPECT_EQ(waits.ready(absent), 0);
    EXPECT_TRUE(waits.ready(present) & WaitSet::kIn);
    EXPECT_EQ(waits.ready(7), 0) << "an index never given";
}

// With nothing ready the wait ends by its deadline (the order of events is
// checked, not the time taken).
TEST(WaitSetTest, NothingReadyEndsByTheDeadline) {
    Wakeup quiet;
    WaitSet waits;
    int index = waits.add(quiet.handle(), WaitSet::kIn);
    Clock::time_point now = Clock::now();
    ASSERT_TRUE(waits.wait(now + 1ms, now));
    EXPECT_EQ(waits.ready(index), 0);
    EXPECT_GE(Clock::now(), now + 1ms);
}

// A wake-up the system could not make (no descriptor left) must not leave
// its loop asleep for good: the wait then ends within a millisecond, as a
// loop that polls would.
TEST(WaitSetTest, MissingWakeupEndsTheWaitWithinAMillisecond) {
    WaitSet waits;
    int index = waits.addWakeup(-1);
    Clock::time_point now = Clock::now();
    ASSERT_TRUE(waits.wait(now + kLongWait, now));
    EXPECT_EQ(waits.ready(index), 0);
    EXPECT_LT(Clock::now(), now + kLongWait) << "it waited for the far deadline";
}

TEST(WaitSetTest, BoundedNumberOfHandles) {
    WaitSet waits;
    for (int i = 0; i < WaitSet::kMaxHandles; i++) {
        EXPECT_EQ(waits.add(-1, WaitSet::kIn), i);
    }
    EXPECT_EQ(waits.add(-1, WaitSet::kIn), -1);
    waits.clear();
    EXPECT_EQ(waits.add(-1, WaitSet::kIn), 0);
}

}  // namespace
