/*
 * Checks the sizes and contents of a byte queue whose storage grows in whole granules. Bytes come
 * in through append, or by writing at writePtr and then calling commit, and leave at the front
 * through consume or consumeUpTo. Growth has two triggers: reserve when the free space is too
 * small, and commit when it falls below the low-water mark.
 */
#include "core/ByteQueue.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Shape {
    int initial, lowWater, granule, capacity;
};

TEST(ByteQueueTest, StartingCapacityRoundsUpToGranule) {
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
    q.reserve(2000);
    // Nine granules of 256: 2000 bytes plus a spare granule make 2256, and eight granules give
    // only 2048.
    EXPECT_EQ(q.capacityBytes(), 2304);
    EXPECT_GE(q.freeSpace(), 2000 + 256);
}

TEST(ByteQueueTest, CommitGrowsBelowLowWater) {
    struct Case {
        int n, freeAfter, capacity;
    };
    // 4080 leaves exactly the low-water mark of 16 free and does not grow; 4081 leaves 15 and goes
    // to three granules.
    for (Case c : {Case{4080, 16, 4096}, Case{4081, 12288 - 4081, 12288}}) {
        ByteQueue q(128, 16, 4096);
        std::memset(q.writePtr(), 0xAB, static_cast<size_t>(c.n));
        q.commit(c.n);
        EXPECT_EQ(q.size(), c.n);
        EXPECT_EQ(q.capacityBytes(), c.capacity) << c.n;
        EXPECT_EQ(q.freeSpace(), c.freeAfter) << c.n;
        // The last byte written must survive the move to larger storage.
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
    for (const Case& c : {Case{"consume 1", 1, {2, 3}}, Case{"consume all", 3, {}},
                          Case{"consume more", 9, {}}, Case{"up to +2", -3, {3}},
                          Case{"up to start", -1, {1, 2, 3}}, Case{"up to end", -4, {}}}) {
        ByteQueue q(16, 4, 16);
        ASSERT_TRUE(q.append(bytes, 3));
        if (c.drop >= 0) {
            q.consume(c.drop);
        } else {
            // A drop of -3 gives offset 2, which removes two bytes and leaves {3}; -1 gives offset
            // 0 and removes nothing.
            q.consumeUpTo(q.readPtr() + (-c.drop - 1));
        }
        EXPECT_EQ(std::vector<uint8_t>(q.readPtr(), q.readPtr() + q.size()), c.left) << c.what;
    }
}

}  // namespace
