#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <thread>
#include <vector>

// A bad network between one tunnel client and its hub, for tests: a UDP
// relay on 127.0.0.1 that the client takes for its hub. Tunnel frames to
// or from a given IPX socket (the host's circuits) are dropped, doubled,
// held back behind the next frame, delayed for a while (so that later
// frames overtake them) and followed by a late copy, at the rates asked
// for, once the relay is armed; every other frame (registration, pings,
// SAP) passes untouched. Seeded, so that a failure can be run again as it
// was.
class LossyRelay {
  public:
    struct Faults {
        double loss = 0.05;
        double duplication = 0.05;
        // A frame held back goes after the next one the same way, or
        // after kHoldLimit when none comes.
        double reordering = 0.25;
        // A frame delayed goes after a time between the two bounds, behind
        // whatever passed meanwhile.
        double delay = 0.0;
        // A frame with a late copy goes at once, and its copy after a time
        // between the two bounds: a duplicate that the network held back.
        double lateCopy = 0.0;
        std::chrono::milliseconds heldLeast{2};
        std::chrono::milliseconds heldMost{20};
        // These frames towards the client alone are lost, counted from 1
        // at arm(): one chosen packet of a call, say its request.
        std::vector<long> dropToClient;
        uint16_t socket = 0x9191;
        uint32_t seed = 1;
    };
    struct Counts {
        long carried = 0;  // frames that faults could touch
        long dropped = 0;
        long duplicated = 0;
        long reordered = 0;
        long delayed = 0;
        long lateCopies = 0;
    };
    static constexpr std::chrono::milliseconds kHoldLimit{5};

    // Relays to the hub on 127.0.0.1:`hubPort`.
    LossyRelay(uint16_t hubPort, const Faults& faults);
    ~LossyRelay();
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    // The port the client is to take for its hub; 0 when the relay could
    // not be set up.
    uint16_t port() const { return frontPort; }
    // Faults apply from now on.
    void arm() { armed.store(true); }
    Counts counts() const;

  private:
    using Clock = std::chrono::steady_clock;
    using Frame = std::vector<uint8_t>;
    enum Way { kToHub = 0, kToClient = 1 };
    struct Held {
        Frame frame;
        Clock::time_point until;
    };

    void run();
    void relay(Way way, Frame frame);
    void flushHeld(Way way, bool always);
    void later(Way way, const Frame& frame);
    void flushLater();
    void emit(Way way, const Frame& frame);
    bool touchable(const Frame& frame) const;
    bool chance(double p);
    int pollTimeout() const;

    Faults faults;
    int front = -1;  // the client's side
    int back = -1;   // connected to the hub
    uint16_t frontPort = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> armed{false};
    std::atomic<long> carried{0};
    std::atomic<long> dropped{0};
    std::atomic<long> duplicated{0};
    std::atomic<long> reordered{0};
    std::atomic<long> delayed{0};
    std::atomic<long> lateCopies{0};

    // The relay thread's own.
    std::mt19937 random;
    long toClientSeen = 0;
    std::optional<Held> held[2];
    struct Timed {
        Way way;
        Held held;
    };
    // Delayed frames and late copies, in no order: few at a time.
    std::vector<Timed> timed;
    bool clientKnown = false;
    uint8_t clientAddress[16] = {};
    std::thread worker;
};
