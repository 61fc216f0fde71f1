/*
 * Stored bytes stay packed at the front of one heap block, so appending copies in behind them and
 * consuming moves the rest down. Growth copies them to a larger block and frees the old one, so
 * pointers from readPtr() or writePtr() may dangle after reserve(), commit() or append(). A direct
 * writer calls reserve(), fills writePtr(), then calls commit().
 */
#include "core/ByteQueue.h"

#include <cstring>
#include <new>

ByteQueue::ByteQueue(int initial, int lowWaterMark, int granuleSize)
    : capacity(initial), granule(granuleSize), lowWater(lowWaterMark) {
    if (initial % granule != 0) {
        capacity = granule * (initial / granule + 1);
    }
    buffer = new uint8_t[capacity];
}

ByteQueue::~ByteQueue() {
    delete[] buffer;
}

void ByteQueue::grow(int k) {
    // Adds k + 1 granules: with granule 100, capacity 200 and 150 stored, reserve(120) is 70
    // short, passes k = 1 and ends at 400.
    int newCapacity = granule * (capacity / granule + k + 1);
    auto* block = new uint8_t[newCapacity];
    std::memcpy(block, buffer, static_cast<size_t>(count));
    delete[] buffer;
    buffer = block;
    capacity = newCapacity;
}

void ByteQueue::reserve(int n) {
    int available = capacity - count;
    if (available >= n) {
        return;
    }
    int missing = n - available;
    int k = missing / granule + (missing % granule != 0 ? 1 : 0);
    grow(k);
}

void ByteQueue::commit(int n) {
    count += n;
    if (capacity - count < lowWater) {
        grow(1);
    }
}

bool ByteQueue::append(const void* data, int n) {
    if (n <= 0) {
        return n == 0;
    }
    reserve(n);
    if (freeSpace() < n) {
        return false;
    }
    std::memcpy(writePtr(), data, static_cast<size_t>(n));
    commit(n);
    return true;
}

void ByteQueue::consume(int n) {
    if (n <= 0) {
        return;
    }
    if (n < count) {
        count -= n;
        std::memmove(buffer, buffer + n, static_cast<size_t>(count));
    } else {
        count = 0;
    }
}

void ByteQueue::consumeUpTo(const uint8_t* p) {
    // A pointer at writePtr() or outside the stored bytes empties the queue.
    if (p >= buffer && p < writePtr()) {
        int rest = static_cast<int>(writePtr() - p);
        std::memmove(buffer, p, static_cast<size_t>(rest));
        count = rest;
    } else {
        count = 0;
    }
}
