/*
 * Checks a growable byte queue whose stored bytes stay one contiguous block starting at readPtr.
 * Writers either append a known length or fill writePtr directly and then commit what they wrote;
 * readers drop bytes from the front with consume or consumeUpTo. Capacity moves in granules: it
 * grows when a reserve or the low-water mark demands it and falls back to the starting size once
 * the queue is empty. Pointers into the queue should be fetched again after a call that can grow
 * or move it.
 */
#include "core/ByteQueue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

namespace {

struct Shape {
    int initial, lowWater, granule, capacity;
};

TEST(ByteQueueTest, StartingCapacityRoundsUpToGranule) {
    // The starting capacity is the initial size rounded up to whole granules: 1025 needs five
    // granules of 256, which is 1280, while 1024 is already a multiple and stays.
    for (Shape s :
         {Shape{88, 44, 4096, 4096}, Shape{1024, 128, 256, 1024}, Shape{128, 16, 4096, 4096},
          Shape{4096, 512, 4096, 4096}, Shape{512, 32, 4096, 4096}, Shape{1025, 128, 256, 1280}}) {
        ByteQueue q(s.initial, s.lowWater, s.granule);
        EXPECT_EQ(q.capacityBytes(), s.capacity) << s.initial << "/" << s.granule;
        EXPECT_EQ(q.size(), 0);
        EXPECT_EQ(q.freeSpace(), s.capacity);
    }
}

TEST(ByteQueueTest, ReserveGrowsOnlyWhenShort) {
    ByteQueue q(1024, 128, 256);
    q.reserve(1024);
    EXPECT_EQ(q.capacityBytes(), 1024);
    // Reserving exactly the free 1024 bytes changes nothing, but 2000 does not fit. The new
    // capacity is nine granules, 2304, which leaves at least one spare granule beyond the request.
    q.reserve(2000);
    EXPECT_EQ(q.capacityBytes(), 2304);
    EXPECT_GE(q.freeSpace(), 2000 + 256);
}

TEST(ByteQueueTest, CommitGrowsBelowLowWater) {
    struct Case {
        int n, freeAfter, capacity;
    };
    // With a low-water mark of 16, committing 4080 of 4096 bytes leaves exactly 16 free and does
    // not grow. One byte more leaves 15, so commit grows the queue to 12288 at once, and a writer
    // that skips reserve still finds room next time.
    for (Case c : {Case{4080, 16, 4096}, Case{4081, 12288 - 4081, 12288}}) {
        ByteQueue q(128, 16, 4096);
        std::memset(q.writePtr(), 0xAB, static_cast<size_t>(c.n));
        q.commit(c.n);
        EXPECT_EQ(q.size(), c.n);
        EXPECT_EQ(q.capacityBytes(), c.capacity) << c.n;
        EXPECT_EQ(q.freeSpace(), c.freeAfter) << c.n;
        EXPECT_EQ(q.readPtr()[c.n - 1], 0xAB);
    }
}

TEST(ByteQueueTest, ConsumeAndConsumeUpTo) {
    const uint8_t bytes[] = {1, 2, 3};
    struct Case {
        const char* what;
        int drop;  // consume(n) when >= 0, else consumeUpTo(readPtr + -drop - 1)
        std::vector<uint8_t> left;
    };
    // A negative drop encodes an offset for consumeUpTo: -1 is readPtr itself, -3 is readPtr + 2
    // and leaves {3}, and -4 is the end of the three bytes. Consuming 9 of 3 bytes just empties
    // the queue.
    for (const Case& c : {Case{"consume 1", 1, {2, 3}}, Case{"consume all", 3, {}},
                          Case{"consume more", 9, {}}, Case{"up to +2", -3, {3}},
                          Case{"up to start", -1, {1, 2, 3}}, Case{"up to end", -4, {}}}) {
        ByteQueue q(16, 4, 16);
        ASSERT_TRUE(q.append(bytes, 3));
        if (c.drop >= 0) {
            q.consume(c.drop);
        } else {
            q.consumeUpTo(q.readPtr() + (-c.drop - 1));
        }
        EXPECT_EQ(std::vector<uint8_t>(q.readPtr(), q.readPtr() + q.size()), c.left) << c.what;
    }
}

std::vector<uint8_t> stored(const ByteQueue& q) {
    return std::vector<uint8_t>(q.readPtr(), q.readPtr() + q.size());
}

// Every writing pattern the owners use, against a plain model: the stored
// bytes are always the one block at readPtr, in order, whatever mix of
// writes and reads came before; and the queue moves no more bytes inside
// itself than were consumed plus what growing to its largest size costs.
TEST(ByteQueueTest, MixedUseKeepsOneBlockAndMovesLittle) {
    // The fixed seed gives the same sequence of steps on each run, so a failing step number can be
    // reproduced.
    std::mt19937 random(14);
    ByteQueue q(512, 32, 4096);
    std::deque<uint8_t> model;
    uint8_t next = 0;
    uint64_t consumed = 0;
    int largest = q.capacityBytes();
    for (int step = 0; step < 20000; step++) {
        int n = static_cast<int>(random() % 1500);
        switch (random() % 4) {
            case 0: {  // known length
                std::vector<uint8_t> bytes(static_cast<size_t>(n));
                for (uint8_t& b : bytes) {
                    b = next++;
                }
                ASSERT_TRUE(q.append(bytes.data(), n));
                model.insert(model.end(), bytes.begin(), bytes.end());
                break;
            }
            case 1: {  // receiving: at most freeSpace, no reserve
                int got = std::min(n, q.freeSpace());
                for (int i = 0; i < got; i++) {
                    q.writePtr()[i] = next;
                    model.push_back(next++);
                }
                // The bytes are already in place; commit only makes them count as stored. It also
                // keeps free space above zero by growing at the low-water mark, without which this
                // branch could get stuck at got = 0.
                q.commit(got);
                break;
            }
            default: {  // reading, a little more often than writing
                int taken = std::min(n, q.size());
                if (random() % 8 == 0) {
                    q.consumeUpTo(q.readPtr() + taken);
                } else {
                    q.consume(taken);
                }
                model.erase(model.begin(), model.begin() + taken);
                consumed += static_cast<uint64_t>(taken);
                break;
            }
        }
        // The largest capacity has to be tracked along the way, since the queue gives memory back
        // when it runs empty and the final capacity may be small.
        largest = std::max(largest, q.capacityBytes());
        ASSERT_EQ(q.size(), static_cast<int>(model.size())) << step;
        ASSERT_GE(q.freeSpace(), 0);
        ASSERT_TRUE(std::equal(model.begin(), model.end(), q.readPtr())) << step;
    }
    EXPECT_LE(q.movedBytes(), consumed + 2 * static_cast<uint64_t>(largest));
}

// A deep queue drained one DATA packet at a time while it is refilled: the
// rest must not move down on every read (which cost some hundred copies per
// byte carried once a circuit's data queue held tens of KiB).
TEST(ByteQueueTest, DrainingADeepQueueInSmallStepsDoesNotMoveTheRest) {
    ByteQueue q(512, 32, 4096);
    std::vector<uint8_t> chunk(512, 0x5A);
    for (int i = 0; i < 160; i++) {
        ASSERT_TRUE(q.append(chunk.data(), 512));
    }
    uint64_t movedBefore = q.movedBytes();
    uint64_t consumed = 0;
    // Each round removes and adds 512 bytes, so the depth stays at 160 * 512 = 81920 bytes. Moving
    // the remaining 159 chunks on each read would cost 159 times the bytes consumed, while the
    // limit below allows one move per consumed byte.
    for (int round = 0; round < 4000; round++) {
        q.consume(512);
        consumed += 512;
        ASSERT_TRUE(q.append(chunk.data(), 512));
    }
    EXPECT_EQ(q.size(), 160 * 512);
    EXPECT_LE(q.movedBytes() - movedBefore, consumed);
}

TEST(ByteQueueTest, ReserveUsesTheSpaceInFrontWhenThatPays) {
    ByteQueue q(1024, 128, 256);
    std::vector<uint8_t> bytes(1000, 7);
    ASSERT_TRUE(q.append(bytes.data(), 1000));
    int capacity = q.capacityBytes();
    q.consume(900);
    // The request is 800 bytes more than is free behind the data, which the 900 consumed bytes in
    // front can cover. Only the 100 stored bytes have to move down, and they must arrive
    // unchanged.
    int wanted = q.freeSpace() + 800;
    q.reserve(wanted);
    EXPECT_EQ(q.capacityBytes(), capacity) << "grew although 900 bytes in front were free";
    EXPECT_GE(q.freeSpace(), wanted);
    EXPECT_EQ(stored(q), std::vector<uint8_t>(100, 7));
}

TEST(ByteQueueTest, GivesMemoryBackOnceDrained) {
    std::vector<uint8_t> bytes(64 * 1024, 1);
    struct Case {
        const char* how;
        void (*drain)(ByteQueue&);
    };
    // These are the four ways to reach empty: an exact count, a count past the end, a pointer to
    // the end of the data, and clear. Each must shrink the queue to its starting 4096 bytes and
    // leave it usable.
    for (Case c : {Case{"consume", [](ByteQueue& q) { q.consume(q.size()); }},
                   Case{"consume more", [](ByteQueue& q) { q.consume(q.size() + 5); }},
                   Case{"consumeUpTo", [](ByteQueue& q) { q.consumeUpTo(q.writePtr()); }},
                   Case{"clear", [](ByteQueue& q) { q.clear(); }}}) {
        ByteQueue q(128, 16, 4096);
        ASSERT_TRUE(q.append(bytes.data(), static_cast<int>(bytes.size())));
        ASSERT_GT(q.capacityBytes(), 64 * 1024);
        q.consume(1000);
        EXPECT_GT(q.capacityBytes(), 4096) << c.how << ": gave back while bytes were stored";
        c.drain(q);
        EXPECT_EQ(q.size(), 0) << c.how;
        EXPECT_EQ(q.capacityBytes(), 4096) << c.how;
        EXPECT_TRUE(q.append(bytes.data(), 10)) << c.how;
        EXPECT_EQ(stored(q), std::vector<uint8_t>(10, 1)) << c.how;
    }
}

TEST(ByteQueueTest, SaysFullAtItsBound) {
    struct Case {
        int held, room;
        bool full;
    };
    // Room is the bound less the bytes held, but never below zero: 999 held leaves 1, and 1500
    // held gives 0 rather than -500.
    for (Case c :
         {Case{0, 1000, false}, Case{999, 1, false}, Case{1000, 0, true}, Case{1500, 0, true}}) {
        ByteQueue q(512, 32, 4096, 1000);
        std::vector<uint8_t> bytes(static_cast<size_t>(c.held), 3);
        // The bound is for flow control: writes past it are still stored.
        ASSERT_TRUE(q.append(bytes.data(), c.held));
        EXPECT_EQ(q.room(), c.room) << c.held;
        EXPECT_EQ(q.isFull(), c.full) << c.held;
    }
    ByteQueue unbounded(16, 4, 16);
    EXPECT_FALSE(unbounded.isFull());
    EXPECT_EQ(unbounded.bound(), ByteQueue::kUnbounded);
}

}  // namespace
