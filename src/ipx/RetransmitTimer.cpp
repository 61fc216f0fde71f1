#include "ipx/RetransmitTimer.h"

#include <algorithm>

void RetransmitTimer::sent(Time now) {
    waiting = true;
    repeated = false;
    sentAt = now;
    current = base;
    expiry = now + current;
}

void RetransmitTimer::acknowledged(Time now) {
    if (!waiting) {
        return;
    }
    waiting = false;
    if (!repeated) {
        learn(std::chrono::duration_cast<Duration>(now - sentAt));
    }
}

void RetransmitTimer::resent(Time now) {
    repeated = true;
    current = std::min(current * 2, kCeiling);
    expiry = now + current;
}

// The smoothed round trip and its variation, as TCP keeps them: the wait
// is the round trip and four variations, within the floor and the ceiling.
void RetransmitTimer::learn(Duration sample) {
    if (!measured) {
        measured = true;
        smoothed = sample;
        variation = sample / 2;
    } else {
        Duration error = sample > smoothed ? sample - smoothed : smoothed - sample;
        variation = (variation * 3 + error) / 4;
        smoothed = (smoothed * 7 + sample) / 8;
    }
    base = std::clamp(smoothed + variation * 4, kFloor, kCeiling);
}
