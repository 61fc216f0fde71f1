#include "console/HistoryRing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/SetClock.h"

namespace {

constexpr int64_t kWall = 1800000000;

// A sample whose every field follows from its second, so that a reader can
// tell a whole sample from one pieced together from two.
HistorySample sampleAt(int64_t second) {
    HistorySample s;
    s.time = kWall + second;
    s.linesInUse = static_cast<int32_t>(second % 97);
    s.callers = static_cast<int32_t>(second % 101);
    s.bytesIn = static_cast<uint64_t>(second) * 3;
    s.bytesOut = static_cast<uint64_t>(second) * 5;
    s.bytesInPerSecond = static_cast<uint64_t>(second) * 7;
    s.bytesOutPerSecond = static_cast<uint64_t>(second) * 11;
    s.hostUp = second % 2 == 0;
    return s;
}

bool whole(const HistorySample& s) {
    int64_t second = s.time - kWall;
    HistorySample expected = sampleAt(second);
    return s.linesInUse == expected.linesInUse && s.callers == expected.callers &&
           s.bytesIn == expected.bytesIn && s.bytesOut == expected.bytesOut &&
           s.bytesInPerSecond == expected.bytesInPerSecond &&
           s.bytesOutPerSecond == expected.bytesOutPerSecond && s.hostUp == expected.hostUp;
}

// Samples as the Gateway takes them: whenever the ring says one is due.
void runFor(HistoryRing& ring, SetClock& clock, int seconds) {
    for (int i = 0; i < seconds; ++i) {
        clock += 1;
        if (ring.due(Clock::now())) {
            ring.record(Clock::now(), sampleAt(clock.load()));
        }
    }
}

TEST(HistoryRingTest, OneSampleASecondDueAtTheNextSecond) {
    SetClock clock(1000);
    HistoryRing ring;
    EXPECT_TRUE(ring.due(Clock::now()));
    EXPECT_TRUE(ring.copy().empty());
    ring.record(Clock::now(), sampleAt(1000));
    EXPECT_FALSE(ring.due(Clock::now()));
    clock.step(std::chrono::milliseconds(999));
    EXPECT_FALSE(ring.due(Clock::now()));
    EXPECT_EQ(ring.nextDue(Clock::now()), Clock::time_point(std::chrono::seconds(1001)));
    clock = 1001;
    EXPECT_TRUE(ring.due(Clock::now()));
    EXPECT_EQ(ring.nextDue(Clock::now()), Clock::now());
}

TEST(HistoryRingTest, KeepsTheLastHourOldestFirst) {
    SetClock clock(5000);
    HistoryRing ring;
    runFor(ring, clock, HistoryRing::kSeconds + 100);
    std::vector<HistorySample> kept = ring.copy();
    ASSERT_EQ(kept.size(), static_cast<size_t>(HistoryRing::kSeconds));
    EXPECT_EQ(kept.front().time, kWall + 5000 + 101);
    EXPECT_EQ(kept.back().time, kWall + clock.load());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_TRUE(whole(kept[i])) << i;
        if (i > 0) {
            EXPECT_EQ(kept[i].time, kept[i - 1].time + 1);
        }
    }
}

TEST(HistoryRingTest, SinceGivesOnlyTheNewerSamples) {
    SetClock clock(0);
    HistoryRing ring;
    runFor(ring, clock, 30);
    std::vector<HistorySample> newer = ring.copy(kWall + 27);
    ASSERT_EQ(newer.size(), 3u);
    EXPECT_EQ(newer[0].time, kWall + 28);
    EXPECT_TRUE(ring.copy(kWall + 30).empty());
}

// A gateway that was stopped (a debugger, a suspended VM) leaves a gap, not
// the slots of an hour ago shown as if they were recent.
TEST(HistoryRingTest, AGapLeavesNoOldSamplesInTheHour) {
    SetClock clock(100);
    HistoryRing ring;
    runFor(ring, clock, 10);
    clock += HistoryRing::kSeconds - 5;
    ring.record(Clock::now(), sampleAt(clock.load()));
    std::vector<HistorySample> kept = ring.copy();
    // The hour up to now holds the last five of the first run and the new one.
    ASSERT_EQ(kept.size(), 6u);
    EXPECT_EQ(kept.front().time, kWall + 106);
    EXPECT_EQ(kept.back().time, kWall + clock.load());
    clock += 2 * HistoryRing::kSeconds;
    ring.record(Clock::now(), sampleAt(clock.load()));
    ASSERT_EQ(ring.copy().size(), 1u);
}

TEST(HistoryRingTest, ASecondSampledTwiceKeepsTheLatest) {
    SetClock clock(7);
    HistoryRing ring;
    ring.record(Clock::now(), sampleAt(7));
    HistorySample later = sampleAt(7);
    later.callers = 42;
    ring.record(Clock::now(), later);
    std::vector<HistorySample> kept = ring.copy();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].callers, 42);
}

// Readers copy while the writer goes on: every sample they get is one the
// writer wrote, whole (under TSan also: no data race).
TEST(HistoryRingTest, ReadersWhileTheWriterRunsSeeWholeSamples) {
    HistoryRing ring;
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> copies{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                for (const HistorySample& s : ring.copy()) {
                    torn += whole(s) ? 0 : 1;
                }
                copies++;
            }
        });
    }
    // Whole seconds of a clock of our own: the writer fills the ring
    // several times over while the readers copy.
    for (int64_t second = 0; second < 4 * HistoryRing::kSeconds || copies.load() < 20; ++second) {
        ring.record(Clock::time_point(std::chrono::seconds(second)), sampleAt(second));
    }
    done = true;
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
