#pragma once

#include "core/Mutex.h"

// A boolean that several threads read and write, each access under its own
// Mutex. Worker loops poll one to learn when to stop.
class GuardedFlag {
  public:
    explicit GuardedFlag(bool initial = false) : value(initial) {}

    bool get() {
        MutexLock hold(mutex);
        return value;
    }
    void set(bool v) {
        MutexLock hold(mutex);
        value = v;
    }

  private:
    Mutex mutex;
    bool value;
};
