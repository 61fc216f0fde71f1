#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

// A hostile crowd at the web status: `count` connections, half of them
// open and silent, half sending one byte of an endless request head every
// pass. Whatever the server closes is opened again on the next pass, so
// the pressure stays at `count` until the crowd is destroyed.
class HeldConnections {
  public:
    // Between two passes over the crowd.
    static constexpr std::chrono::milliseconds kBetweenPasses{200};

    HeldConnections(uint16_t port, int count, std::chrono::milliseconds between = kBetweenPasses);
    ~HeldConnections();
    HeldConnections(const HeldConnections&) = delete;
    HeldConnections& operator=(const HeldConnections&) = delete;

    // Connections opened again after the server closed them, so far.
    long reopened() const { return reopenings.load(); }
    // Passes over the whole crowd, so far.
    long passes() const { return passCount.load(); }

  private:
    void run();
    int open();
    void pass();

    uint16_t port;
    std::chrono::milliseconds pause;
    std::vector<int> fds;
    // How much of its request head each dribbler has sent.
    std::vector<size_t> sent;
    std::atomic<bool> stopping{false};
    std::atomic<long> reopenings{0};
    std::atomic<long> passCount{0};
    std::thread driver;
};
