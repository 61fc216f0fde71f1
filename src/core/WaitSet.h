#pragma once

#include <poll.h>

#include <array>

#include "core/Clock.h"

// One loop's wait: the descriptors it serves and its earliest deadline.
// wait() returns once any of them is ready or the deadline has come. A
// handle below 0 is kept in its place but never reported ready.
class WaitSet {
  public:
    static constexpr short kIn = POLLIN;
    static constexpr short kOut = POLLOUT;
    // Reported whether asked for or not: the handle's other end is gone.
    static constexpr short kGone = POLLERR | POLLHUP | POLLNVAL;

    // Starts a new wait; returns nothing.
    void clear() {
        count = 0;
        wakeupMissing = false;
    }
    // The index to ask ready() with.
    int add(int handle, short events);
    // A wake-up handle (readable when signalled). One the system could not
    // make (-1) would never end the wait, so the wait then also ends after
    // kWithoutWakeup, the pace the loops had before they waited.
    int addWakeup(int handle);
    // Until one is ready or `deadline` has passed on the clock; `now` is
    // the pass's reading of it. False when the wait itself failed (or was
    // interrupted), which the loop treats as a spurious wake-up.
    bool wait(Clock::time_point deadline, Clock::time_point now);
    // The events seen on `index` in the last wait: POLLIN, POLLOUT,
    // POLLERR, POLLHUP, POLLNVAL bits.
    short ready(int index) const;

    // The Gateway's loop waits on the most: its wake-up, the console's keys
    // and one listener per door for callers (telnet, SSH, a browser), with
    // room for one more.
    static constexpr int kMaxHandles = 6;

  private:
    static constexpr Clock::duration kWithoutWakeup = std::chrono::milliseconds(1);

    std::array<pollfd, kMaxHandles> entries{};
    int count = 0;
    bool wakeupMissing = false;
};
