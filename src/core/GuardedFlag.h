#pragma once

#include <atomic>

// A boolean that several threads read and write. Worker loops poll one on
// every pass to learn when to stop, so it is an atomic rather than a lock.
class GuardedFlag {
  public:
    explicit GuardedFlag(bool initial = false) : value(initial) {}

    bool get() const { return value.load(std::memory_order_acquire); }
    void set(bool v) { value.store(v, std::memory_order_release); }

  private:
    std::atomic<bool> value;
};
