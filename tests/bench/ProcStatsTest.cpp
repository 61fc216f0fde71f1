#include "ProcStats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "Samples.h"
#include "TraceTap.h"

namespace {

TEST(ProcStatsTest, CpuTicksCountFromTheLastParenthesis) {
    // utime 1200 and stime 34 are fields 14 and 15.
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 1200 34 0 0 20 0 7 0 100 4096 200";
    EXPECT_EQ(ProcStats::cpuTicks("42 (vant)" + tail), 1234);
    // A command name may hold spaces and parentheses of its own.
    EXPECT_EQ(ProcStats::cpuTicks("42 (a b) (c)" + tail), 1234);
    // With no parenthesis there is no place to count from, and a line that ends before field 15
    // has no stime; both give -1, which a sum of ticks cannot be.
    EXPECT_EQ(ProcStats::cpuTicks("42 vant S 1 2"), -1);
    EXPECT_EQ(ProcStats::cpuTicks("42 (vant) S 1 2 3"), -1);
}

TEST(ProcStatsTest, StatusFieldsByName) {
    const std::string status = "Name:\tvant\nVmHWM:\t  9000 kB\nVmRSS:\t  6012 kB\nThreads:\t20\n";
    EXPECT_EQ(ProcStats::statusField(status, "VmRSS"), 6012);
    EXPECT_EQ(ProcStats::statusField(status, "Threads"), 20);
    EXPECT_EQ(ProcStats::statusField(status, "VmSwap"), -1);
}

TEST(ProcStatsTest, SampleOfThisProcessAndOfNone) {
    ProcSample self = ProcStats::sample(getpid());
    EXPECT_TRUE(self.valid);
    EXPECT_GT(self.rssKiB, 0);
    EXPECT_GE(self.threads, 1);
    EXPECT_FALSE(ProcStats::sample(0).valid);
}

// Every thread by its id, and a thread that goes to sleep is seen to switch.
TEST(ProcStatsTest, ContextSwitchesByThread) {
    auto before = ProcStats::contextSwitches(getpid());
    ASSERT_TRUE(before.count(static_cast<long>(getpid()))) << "the main thread";
    std::atomic<long> tid{0};
    std::thread sleeper([&] {
        tid = static_cast<long>(gettid());
        // Long enough that no sleep's timer runs out before the thread is
        // off the CPU: one delayed that long on a busy machine switched
        // nothing.
        for (int i = 0; i < 20; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        auto seen = ProcStats::contextSwitches(getpid());
        EXPECT_GE(seen[tid.load()], 20) << "each sleep is one voluntary switch";
    });
    sleeper.join();
    EXPECT_TRUE(ProcStats::contextSwitches(0).empty());
}

TEST(SamplesTest, NearestRankPercentilesAndTheMean) {
    Samples s;
    EXPECT_EQ(s.percentile(50), 0);
    EXPECT_EQ(s.mean(), 0);
    for (int i = 100; i >= 1; i--) {
        s.add(i);
    }
    EXPECT_EQ(s.percentile(50), 50);
    EXPECT_EQ(s.percentile(99), 99);
    EXPECT_EQ(s.max(), 100);
    EXPECT_EQ(s.percentile(0), 1);
    EXPECT_DOUBLE_EQ(s.mean(), 50.5);
}

// The gateway's own trace lines, as it prints them, and near misses.
TEST(TraceLineTest, DataAndAckLinesAreReadBack) {
    int circuit = 0, seq = 0, size = 0;
    EXPECT_TRUE(TraceLine::dataSent("CIRX-SEND: Circuit: 3, Seq: 258, DATA, Size: 512", circuit,
                                    seq, size));
    EXPECT_EQ(circuit, 3);
    EXPECT_EQ(seq, 258);
    EXPECT_EQ(size, 512);
    // 9 is the ack's own number; seq must hold 258, the number acknowledged, to match the DATA
    // line.
    EXPECT_TRUE(TraceLine::ackReceived("CIRX-RECV: Circuit: 3, Seq: 9, ACK for 258, control E000",
                                       circuit, seq));
    EXPECT_EQ(seq, 258);
    for (const char* other : {"CIRX-RECV: Circuit: 3, Seq: 258, Data, Size: 512",
                              "CIRX-SEND: Circuit: 3, Seq: 2, ACK for 258",
                              "CIRX-SEND: Circuit: 3, Seq: 258, DATA, Size: 512 extra"}) {
        EXPECT_FALSE(TraceLine::dataSent(other, circuit, seq, size)) << other;
        EXPECT_FALSE(TraceLine::ackReceived(other, circuit, seq)) << other;
    }
}

}  // namespace
