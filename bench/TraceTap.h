#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "Samples.h"

// Reads the gateway's standard output (its protocol trace, one line per
// packet, handed on at the end of the pass that wrote it) from a pipe as it
// is written, copies it into a file for the logs, and times DATA packets of
// one circuit from the line that sends them to the line that receives their
// ACK: the circuit's own DATA/ACK round trip, as the gateway sees it.
// While it times, it reads without sleeping: a reader woken late would find
// a pass's lines and the next pass's in one read, timing the one round trip
// as nothing and the next as two.
class TraceTap {
  public:
    using Clock = std::chrono::steady_clock;

    TraceTap(int pipeEnd, const std::string& copyPath);
    ~TraceTap();
    TraceTap(const TraceTap&) = delete;
    TraceTap& operator=(const TraceTap&) = delete;

    // Starts timing full DATA packets on `circuit`.
    void arm(int circuit);
    // Stops timing; the round trips seen since arm, in microseconds.
    Samples disarm();
    // Waits for the end of the stream, which comes when the gateway ends.
    void join();

  private:
    void run();
    void scan(const std::string& line, Clock::time_point at);

    int fd;
    std::FILE* copy;
    std::string partial;
    std::mutex lock;
    int armed = -1;
    std::atomic<bool> timing{false};
    std::map<int, Clock::time_point> sent;
    Samples roundTrips;
    std::thread reader;
};

// The two trace lines the tap times, read back; false for any other line.
namespace TraceLine {
bool dataSent(const std::string& line, int& circuit, int& seq, int& size);
bool ackReceived(const std::string& line, int& circuit, int& acked);
}  // namespace TraceLine
