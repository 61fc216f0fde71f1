#pragma once

#include <cstdint>

// A growable, contiguous byte buffer whose stored bytes always begin at the
// start of the buffer. Writers append at writePtr(); readers take from
// readPtr() and consume(), which moves the rest down. The capacity grows in
// whole granules and never shrinks. No lock of its own: owners guard it.
class ByteQueue {
  public:
    ByteQueue(int initial, int lowWater, int granule);
    ~ByteQueue();
    ByteQueue(const ByteQueue&) = delete;
    ByteQueue& operator=(const ByteQueue&) = delete;

    uint8_t* readPtr() const { return buffer; }
    uint8_t* writePtr() const { return buffer + count; }
    int freeSpace() const { return capacity - count; }
    int size() const { return count; }
    int capacityBytes() const { return capacity; }

    void consume(int n);
    void consumeUpTo(const uint8_t* p);
    void clear() { count = 0; }
    // Makes sure that at least n bytes are free (then n + granule are).
    void reserve(int n);
    // Counts n bytes just written at writePtr() as stored; grows by two
    // granules when fewer than lowWater bytes are left free.
    void commit(int n);
    // Known-length append: reserve, copy, commit. False when no room could
    // be made (the bytes are then not stored).
    bool append(const void* data, int n);

  private:
    void grow(int k);

    uint8_t* buffer;
    int capacity;
    int count = 0;
    int granule;
    int lowWater;
};
