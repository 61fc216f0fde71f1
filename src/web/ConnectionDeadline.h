#pragma once

#include <cstdint>

// How long one HTTP connection may still wait for its peer. Each wait is
// at most the idle time-out, and none reaches past the connection's whole
// lifetime, so a client that dribbles one byte just inside every time-out
// is still let go when its lifetime is up. Times are milliseconds on any
// clock the caller reads.
class ConnectionDeadline {
  public:
    ConnectionDeadline(int64_t startMs, int64_t lifetimeMs, int64_t idleMs)
        : endMs(startMs + lifetimeMs), idleMs(idleMs) {}

    // The longest wait allowed at nowMs; 0 once the lifetime is over.
    int waitMillis(int64_t nowMs) const;
    bool expired(int64_t nowMs) const { return nowMs >= endMs; }

  private:
    int64_t endMs;
    int64_t idleMs;
};
