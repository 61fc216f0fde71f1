#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

// What a process cost over one measured stretch of time.
struct Load {
    double wallSeconds = 0;
    double cpuPerSecond = 0;  // user + system seconds per wall second
    long peakRssKiB = 0;
    long peakThreads = 0;
    long lastRssKiB = 0;
    double wakeupsPerSecond = 0;  // context switches of all threads per wall second
};

// Watches one process from start() to finish(), sampling /proc on a
// thread of its own so that short peaks of memory and threads are seen.
class LoadMeter {
  public:
    explicit LoadMeter(pid_t pid);
    ~LoadMeter();
    LoadMeter(const LoadMeter&) = delete;
    LoadMeter& operator=(const LoadMeter&) = delete;

    void start();
    Load finish();

  private:
    void watch();
    void takeSample();
    void noteSwitches();
    double switchesSinceStart();

    pid_t pid;
    std::chrono::steady_clock::time_point began;
    double cpuAtStart = 0;
    // Each thread's switches at start and at its last sample: a thread that
    // ends during the stretch keeps what it had counted by then.
    std::mutex switchLock;
    std::map<long, long long> switchesAtStart;
    std::map<long, long long> switchesSeen;
    std::atomic<bool> watching{false};
    std::atomic<long> peakRss{0};
    std::atomic<long> peakThreads{0};
    std::thread sampler;
};
