#pragma once

#include <atomic>

#include "core/Wakeup.h"

// One object's call for its owner's attention: a worker raises it when the
// owner has something to look at in that object, and the owner's loop,
// woken by the shared Wakeup, looks only at the objects that raised theirs.
// With many objects on one loop a wake-up then costs the loop one object,
// not all of them.
class Attention {
  public:
    explicit Attention(Wakeup& ownerWakeup) : wakeup(ownerWakeup) {}
    Attention(const Attention&) = delete;
    Attention& operator=(const Attention&) = delete;

    // Any thread. Only the raise that finds the flag down wakes the owner:
    // while it is up, the owner has yet to take it and will look anyway,
    // so a busy worker costs the owner's loop no wake-up per change.
    void raise() {
        if (!raised.exchange(true, std::memory_order_acq_rel)) {
            wakeup.signal();
        }
    }
    // The owner, before it looks, so that a raise during its look is kept
    // for the next pass.
    bool take() { return raised.exchange(false, std::memory_order_acq_rel); }
    // For a worker's very last word, once the object may be freed: the
    // owner's loop outlives the objects it serves, this call does not.
    Wakeup& ownerWakeup() { return wakeup; }

  private:
    Wakeup& wakeup;
    std::atomic<bool> raised{true};
};
