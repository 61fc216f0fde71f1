#include "ipx/RetransmitTimer.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Time = RetransmitTimer::Time;

class RetransmitTimerTest : public ::testing::Test {
  protected:
    // `count` packets, each acknowledged `roundTrip` after it went out.
    void exchange(int count, std::chrono::microseconds roundTrip) {
        for (int i = 0; i < count; i++) {
            timer.sent(now);
            now += roundTrip;
            timer.acknowledged(now);
        }
    }

    Time now = Time{} + 1h;
    RetransmitTimer timer;
};

TEST_F(RetransmitTimerTest, IdleUntilAPacketWaitsAndAgainOnceItsAckCame) {
    EXPECT_FALSE(timer.isWaiting());
    EXPECT_EQ(timer.deadline(), Time::max());
    EXPECT_FALSE(timer.due(now + 1h));
    timer.sent(now);
    EXPECT_EQ(timer.deadline(), now + RetransmitTimer::kInitial);
    EXPECT_FALSE(timer.due(now + RetransmitTimer::kInitial - 1us));
    EXPECT_TRUE(timer.due(now + RetransmitTimer::kInitial));
    timer.acknowledged(now + 1ms);
    EXPECT_FALSE(timer.due(now + 1h));
    EXPECT_EQ(timer.deadline(), Time::max());
}

// The wait is a few round trips, within the floor and the ceiling.
TEST_F(RetransmitTimerTest, TheWaitFollowsTheRoundTripWithinItsBounds) {
    struct Case {
        std::chrono::microseconds roundTrip;
        std::chrono::microseconds least, most;
    };
    const Case cases[] = {
        {100us, RetransmitTimer::kFloor, RetransmitTimer::kFloor},
        {20ms, 20ms, 100ms},
        {300ms, 300ms, 1500ms},
        {5s, RetransmitTimer::kCeiling, RetransmitTimer::kCeiling},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roundTrip.count());
        timer.reset();
        exchange(30, c.roundTrip);
        timer.sent(now);
        EXPECT_GE(timer.timeout(), c.least);
        EXPECT_LE(timer.timeout(), c.most);
    }
}

// The ACK of a packet sent twice may answer either copy, so it teaches
// nothing: a round trip measured from the first copy would double the
// wait at every loss.
TEST_F(RetransmitTimerTest, AnAckAfterARepeatTeachesNoRoundTrip) {
    exchange(30, 10ms);
    timer.sent(now);
    auto learned = timer.timeout();
    now += learned;
    timer.resent(now);
    EXPECT_EQ(timer.timeout(), learned * 2);
    now += 1s;
    timer.acknowledged(now);
    timer.sent(now);
    EXPECT_EQ(timer.timeout(), learned) << "back to the round trip, not the long wait";
}

TEST_F(RetransmitTimerTest, RepeatsDoubleTheWaitUpToTheCeiling) {
    timer.sent(now);
    auto wait = RetransmitTimer::kInitial;
    for (int round = 0; round < 10; round++) {
        now = timer.deadline();
        timer.resent(now);
        wait = std::min(wait * 2, RetransmitTimer::kCeiling);
        EXPECT_EQ(timer.deadline(), now + wait);
    }
    EXPECT_EQ(timer.timeout(), RetransmitTimer::kCeiling);
    timer.acknowledged(now);
    timer.sent(now);
    EXPECT_EQ(timer.timeout(), RetransmitTimer::kInitial) << "a new packet starts afresh";
}

}  // namespace
