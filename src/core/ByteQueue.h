#pragma once

#include <climits>
#include <cstdint>

// A growable, contiguous byte buffer with a read offset. Writers append at
// writePtr(); readers take size() bytes from readPtr() as one block and
// consume() from the front, which only moves the offset. When a writer
// needs room, the stored bytes are moved down to the start only if that
// pays (the space in front is at least as large as what is stored, so each
// byte moved stands for one consumed before it); otherwise the buffer grows
// to at least twice its size, moving the stored bytes once.
//
// Each queue has a bound: the amount at which it says it is full. Writers
// that take part in flow control ask room() or isFull() and hold back;
// small control writes (telnet offers, notices) may still go past it.
// The capacity grows in whole granules, and once the queue drains a buffer
// larger than its starting size is given back, so an idle owner falls back
// to its idle size. Pointers from readPtr() and writePtr() stay valid
// until the next reserve, commit, consume or clear. No lock of its own:
// owners guard it.
class ByteQueue {
  public:
    static constexpr int kUnbounded = INT_MAX;

    ByteQueue(int initial, int lowWater, int granule, int bound = kUnbounded);
    ~ByteQueue();
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    uint8_t* readPtr() const { return buffer + head; }
    uint8_t* writePtr() const { return buffer + tail; }
    // Room at writePtr() before the buffer must grow.
    int freeSpace() const { return capacity - tail; }
    int size() const { return tail - head; }
    int capacityBytes() const { return capacity; }

    // Flow control: how much more may be stored before the queue is full.
    int bound() const { return limit; }
    bool isFull() const { return size() >= limit; }
    int room() const { return isFull() ? 0 : limit - size(); }

    void consume(int n);
    void consumeUpTo(const uint8_t* p);
    void clear();
    // Makes sure that at least n bytes are free at writePtr() (then
    // n + granule are when the buffer had to grow).
    void reserve(int n);
    // Counts n bytes just written at writePtr() as stored; makes two more
    // granules room when fewer than lowWater bytes are left free.
    void commit(int n);
    // Known-length append: reserve, copy, commit. False when no room could
    // be made (the bytes are then not stored).
    bool append(const void* data, int n);

    // Bytes this queue has moved inside itself (compaction, growth).
    uint64_t movedBytes() const { return moved; }

    // Bytes written into queues and bytes moved inside them, over the whole
    // process: what the data path costs in copies. Counted only in builds
    // with VANT_COUNT_COPIES (the bench's count); 0 otherwise.
    static uint64_t bytesWritten();
    static uint64_t bytesMoved();

  private:
    void grow(int k);
    void compact();
    void compactIfItPays();
    void giveBackIfDrained();

    uint8_t* buffer;
    int capacity;
    int head = 0;
    int tail = 0;
    int granule;
    int lowWater;
    int limit;
    // What the buffer is given back to once the queue drains.
    int startingCapacity;
    uint64_t moved = 0;
};
