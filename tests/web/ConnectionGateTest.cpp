#include "web/ConnectionGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/Eventually.h"

namespace {

// Jobs that hold their worker until let go, as a held connection does.
struct Holds {
    std::mutex lock;
    std::condition_variable wake;
    bool released = false;
    std::atomic<int> running{0};
    std::atomic<int> done{0};

    std::function<void()> job() {
        return [this] {
            running++;
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [this] { return released; });
            done++;
        };
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        wake.notify_all();
    }
};

TEST(ConnectionGateTest, JobsBeyondTheWorkersRunAtOnceAsRejections) {
    Holds holds;
    ConnectionGate gate(2);
    gate.enqueue(holds.job());
    gate.enqueue(holds.job());
    ASSERT_TRUE(eventually([&] { return holds.running == 2; }));
    bool rejected = false;
    std::thread::id ranOn;
    gate.enqueue([&] {
        rejected = ConnectionGate::rejecting();
        ranOn = std::this_thread::get_id();
    });
    EXPECT_TRUE(rejected);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(ConnectionGate::rejecting());
    holds.release();
    ASSERT_TRUE(eventually([&] { return holds.done == 2; }));

    // A worker is free again: the next job is queued, not turned away.
    std::atomic<bool> queued{false};
    std::atomic<bool> sawRejection{true};
    gate.enqueue([&] {
        sawRejection = ConnectionGate::rejecting();
        queued = true;
    });
    EXPECT_TRUE(eventually([&] { return queued.load(); }));
    EXPECT_FALSE(sawRejection);
}

// Every job owns an accepted socket, so every one must run, queued or
// turned away, by the time the gate has shut down.
TEST(ConnectionGateTest, EveryJobRunsQueuedOrTurnedAway) {
    std::atomic<int> ran{0};
    {
        ConnectionGate gate(1);
        for (int i = 0; i < 5; ++i) {
            gate.enqueue([&] { ran++; });
        }
        gate.shutdown();
        EXPECT_EQ(ran, 5);
    }
    EXPECT_EQ(ran, 5);
}

}  // namespace
