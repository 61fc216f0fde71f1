#include "core/ByteQueue.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

#ifdef VANT_COUNT_COPIES
std::atomic<uint64_t> processWritten{0};
std::atomic<uint64_t> processMoved{0};

void countWritten(int n) {
    processWritten.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
}

void countMoved(int n) {
    processMoved.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
}

// The bench's count, on standard error as the process ends.
struct CopyReport {
    ~CopyReport() {
        std::fprintf(stderr, "ByteQueue: %llu bytes written, %llu bytes moved\n",
                     static_cast<unsigned long long>(processWritten.load()),
                     static_cast<unsigned long long>(processMoved.load()));
    }
} copyReport;
#else
void countWritten(int) {}
void countMoved(int) {}
#endif

int roundUp(int n, int granule) {
    return n % granule == 0 ? n : granule * (n / granule + 1);
}

}  // namespace

uint64_t ByteQueue::bytesWritten() {
#ifdef VANT_COUNT_COPIES
    return processWritten.load(std::memory_order_relaxed);
#else
    return 0;
#endif
}

uint64_t ByteQueue::bytesMoved() {
#ifdef VANT_COUNT_COPIES
    return processMoved.load(std::memory_order_relaxed);
#else
    return 0;
#endif
}

ByteQueue::ByteQueue(int initial, int lowWaterMark, int granuleSize, int boundBytes)
    : capacity(roundUp(initial, granuleSize)),
      granule(granuleSize),
      lowWater(lowWaterMark),
      limit(boundBytes),
      startingCapacity(capacity) {
    buffer = new uint8_t[capacity];
}

ByteQueue::~ByteQueue() {
    delete[] buffer;
}

// At least k + 1 granules more, and at least double: growing a queue to C
// bytes then copies fewer than C bytes in all. Only the stored bytes move,
// to the start of the new block.
void ByteQueue::grow(int k) {
    int newCapacity =
        std::max(granule * (capacity / granule + k + 1), roundUp(2 * capacity, granule));
    auto* block = new uint8_t[newCapacity];
    int stored = size();
    std::memcpy(block, buffer + head, static_cast<size_t>(stored));
    countMoved(stored);
    moved += static_cast<uint64_t>(stored);
    delete[] buffer;
    buffer = block;
    capacity = newCapacity;
    head = 0;
    tail = stored;
}

void ByteQueue::compact() {
    int stored = size();
    std::memmove(buffer, buffer + head, static_cast<size_t>(stored));
    countMoved(stored);
    moved += static_cast<uint64_t>(stored);
    head = 0;
    tail = stored;
}

// Moving the stored bytes down costs size() bytes; it pays once the space
// it wins in front is at least as large, so each byte is moved at most once
// per byte consumed before it.
void ByteQueue::compactIfItPays() {
    if (head > 0 && head >= size()) {
        compact();
    }
}

// A queue that swelled under a burst gives the memory back once it is
// empty; only its starting buffer stays.
void ByteQueue::giveBackIfDrained() {
    head = 0;
    tail = 0;
    if (capacity > startingCapacity) {
        delete[] buffer;
        buffer = new uint8_t[startingCapacity];
        capacity = startingCapacity;
    }
}

void ByteQueue::clear() {
    giveBackIfDrained();
}

void ByteQueue::reserve(int n) {
    if (freeSpace() >= n) {
        return;
    }
    compactIfItPays();
    if (freeSpace() >= n) {
        return;
    }
    int missing = n - (capacity - size());
    int k = missing <= 0 ? 0 : missing / granule + (missing % granule != 0 ? 1 : 0);
    grow(k);
}

void ByteQueue::commit(int n) {
    tail += n;
    countWritten(n);
    if (freeSpace() >= lowWater) {
        return;
    }
    compactIfItPays();
    if (freeSpace() < lowWater) {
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
    if (n >= size()) {
        giveBackIfDrained();
        return;
    }
    // The bytes stay where they are until a writer needs the room.
    head += n;
}

void ByteQueue::consumeUpTo(const uint8_t* p) {
    if (p >= buffer && p < writePtr()) {
        consume(static_cast<int>(p - readPtr()));
    } else {
        clear();
    }
}
