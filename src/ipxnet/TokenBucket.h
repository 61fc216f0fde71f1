#pragma once

#include <algorithm>
#include <chrono>

// A rate limit: `rate` tokens a second flow into a bucket that holds at most
// `burst`; each event takes one, and an event that finds none is over the
// limit. A rate of 0 means no limit. Pure: the caller hands in the time.
class TokenBucket {
  public:
    using Time = std::chrono::steady_clock::time_point;

    TokenBucket(double ratePerSecond, double burst, Time now)
        : rate(ratePerSecond), capacity(burst), tokens(burst), last(now) {}

    // True when the event may go (and a token was taken).
    bool take(Time now) {
        if (rate <= 0) {
            return true;
        }
        if (now > last) {
            std::chrono::duration<double> passed = now - last;
            tokens = std::min(capacity, tokens + passed.count() * rate);
            last = now;
        }
        if (tokens < 1) {
            return false;
        }
        tokens -= 1;
        return true;
    }

  private:
    double rate;
    double capacity;
    double tokens;
    Time last;
};
