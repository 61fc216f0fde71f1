#pragma once

#include <chrono>

// When to send the one outstanding DATA packet again. A datagram lost on
// the way (the DATA or its ACK) would otherwise hold up its direction for
// good, since stop-and-wait sends nothing new until the ACK comes.
//
// The wait is a few round trips, measured on packets that went out once
// (a repeat's ACK could answer either copy), doubled after every repeat up
// to a ceiling, so a peer that holds its ACK back on purpose is asked again
// only now and then. No clock of its own: every call says what time it is.
class RetransmitTimer {
  public:
    using Clock = std::chrono::steady_clock;
    using Time = Clock::time_point;
    using Duration = std::chrono::microseconds;

    // Before the first round trip is measured.
    static constexpr Duration kInitial{250 * 1000};
    // Even on loopback: the peers' loops take a millisecond or more a pass.
    static constexpr Duration kFloor{25 * 1000};
    // The most a repeat waits for the one before it: a peer that holds its
    // ACK back while its reader is slow is asked no more often than this.
    static constexpr Duration kCeiling{3 * 1000 * 1000};

    // A new packet went out at `now`.
    void sent(Time now);
    // Its ACK came: the wait ends, and a packet sent once teaches the round trip.
    void acknowledged(Time now);
    // True when a packet waits and its time is up.
    bool due(Time now) const { return waiting && now >= expiry; }
    // The packet went out again at `now`: the next wait is twice as long.
    void resent(Time now);
    // Time::max() while no packet waits.
    Time deadline() const { return waiting ? expiry : Time::max(); }
    void reset() { *this = RetransmitTimer{}; }

    Duration timeout() const { return current; }
    bool isWaiting() const { return waiting; }

  private:
    void learn(Duration sample);

    bool waiting = false;
    bool repeated = false;
    bool measured = false;
    Time sentAt{};
    Time expiry{};
    Duration smoothed{0};
    Duration variation{0};
    Duration base = kInitial;
    Duration current = kInitial;
};
