/*
 * Exercises starting, counting, joining and destroying threads with a worker that waits at a Gate,
 * so the test decides when it may finish. Counts are compared with the value at the start of the
 * test, not with a fixed number. The seams that refuse or delay a start are set just before the
 * start they are meant for.
 */
#include "core/Thread.h"
#include "support/Eventually.h"
#include "support/ThreadSeam.h"
#include "support/TraceCapture.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> ran{false};
};

// Setting ran is the worker's last access to the gate.
uint32_t waitAtGate(void* raw) {
    auto* gate = static_cast<Gate*>(raw);
    while (!gate->open.load()) {
        std::this_thread::sleep_for(1ms);
    }
    gate->ran.store(true);
    return 0;
}

TEST(ThreadTest, RefusedStartPrintsAndKeepsTheCount) {
    int before = threadCount.load();
    seam::refuseNext.store(true);
    Gate gate;
    captureTrace();
    Thread* t = Thread::start(waitAtGate, &gate);
    EXPECT_EQ(capturedTrace(), "error creating thread\n");
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(threadCount.load(), before);
}

TEST(ThreadTest, FinishedThreadCountsUntilClosed) {
    int before = threadCount.load();
    Gate gate;
    Thread* t = Thread::start(waitAtGate, &gate);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(threadCount.load(), before + 1);
    EXPECT_TRUE(t->isRunning());
    gate.open.store(true);
    EXPECT_TRUE(eventually([&] { return !t->isRunning(); }));
    EXPECT_TRUE(gate.ran.load());
    EXPECT_EQ(threadCount.load(), before + 1) << "a finished thread counts until closed";
    t->close();
    EXPECT_EQ(threadCount.load(), before);
    // The second close must not lower the count again, nor may the destroy that follows it.
    t->close();
    EXPECT_EQ(threadCount.load(), before) << "close twice counts once";
    Thread::destroy(t);
    EXPECT_EQ(threadCount.load(), before);
    Thread::destroy(nullptr);
    EXPECT_EQ(threadCount.load(), before);
}

TEST(ThreadTest, DestroyOfARunningThreadLetsItFinish) {
    int before = threadCount.load();
    // On the heap, because the worker goes on using the gate after its Thread object is destroyed.
    auto* gate = new Gate;
    Thread* t = Thread::start(waitAtGate, gate);
    ASSERT_NE(t, nullptr);
    Thread::destroy(t);
    EXPECT_EQ(threadCount.load(), before);
    gate->open.store(true);
    // Deleting the gate before ran is set would pull it from under the polling worker.
    EXPECT_TRUE(eventually([&] { return gate->ran.load(); }));
    delete gate;
}

// An owner must be able to wait even for a worker the system has not begun
// to run yet, or it would free what the worker is about to touch.
TEST(ThreadTest, JoinWaitsForAThreadThatHasNotBegun) {
    Gate gate;
    gate.open.store(true);
    // The gate is already open, so only this delay of 100 ms keeps the worker from finishing
    // before join is called.
    seam::startDelayMs.store(100);
    Thread* t = Thread::start(waitAtGate, &gate);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->isRunning()) << "not begun counts as running";
    t->join();
    EXPECT_TRUE(gate.ran.load());
    EXPECT_FALSE(t->isRunning());
    t->join();
    Thread::destroy(t);
}

}  // namespace
