/*
 * Exercises the re-entrant mutex and the shared flag with real threads. The mutex answers 0 for an
 * ordinary success and -1 for an unlock by a thread that does not hold it, or for a lock inherited
 * from a dead owner. Results from a second thread are read after joining it or polled with
 * eventually().
 */
#include "core/Mutex.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/GuardedFlag.h"

namespace {

using namespace std::chrono_literals;

// Locked twice and unlocked once, the owner still holds it: another thread
// gets it only after the second unlock.
TEST(MutexTest, ReentrantOwnerMustUnlockAsOftenAsItLocked) {
    Mutex m;
    ASSERT_EQ(m.lock(), 0);
    ASSERT_EQ(m.lock(), 0);
    ASSERT_EQ(m.unlock(), 0);
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        m.lock();
        acquired.store(true);
        m.unlock();
    });
    // A bounded look for a wrong acquisition, not a synchronisation.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(acquired.load());
    EXPECT_EQ(m.unlock(), 0);
    EXPECT_TRUE(eventually([&] { return acquired.load(); }));
    other.join();
}

TEST(MutexTest, UnlockByANonOwnerFailsAndChangesNothing) {
    Mutex m;
    ASSERT_EQ(m.lock(), 0);
    int result = 0;
    // Joined at once, so the plain int is read only after the thread has finished writing it.
    std::thread([&] { result = m.unlock(); }).join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(m.unlock(), 0) << "the owner still held it";
    EXPECT_EQ(m.unlock(), -1) << "now nobody does";
    std::thread([&] { result = m.unlock(); }).join();
    EXPECT_EQ(result, -1);
}

TEST(MutexTest, OwnerDyingHandsItOverWithMinusOne) {
    Mutex m;
    std::thread([&] { m.lock(); }).join();
    // Here -1 does not mean failure: the lock is held and must be released. The warning comes
    // once, and the next lock() answers 0 again.
    EXPECT_EQ(m.lock(), -1);
    EXPECT_EQ(m.unlock(), 0) << "the caller owns it all the same";
    EXPECT_EQ(m.lock(), 0);
    EXPECT_EQ(m.unlock(), 0);
}

TEST(GuardedFlagTest, ChangesAreSeenAcrossThreads) {
    GuardedFlag flag(true);
    GuardedFlag reply;
    EXPECT_TRUE(flag.get());
    EXPECT_FALSE(reply.get());
    std::thread worker([&] {
        while (flag.get()) {
            std::this_thread::sleep_for(1ms);
        }
        reply.set(true);
    });
    // Releases the worker, whose reply proves that it saw the change.
    flag.set(false);
    EXPECT_TRUE(eventually([&] { return reply.get(); }));
    worker.join();
}

}  // namespace
