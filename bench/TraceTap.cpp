/*
 * A reader thread drains the pipe, writes every byte to the copy, cuts the stream into lines and
 * matches sends with their ACKs. The measuring thread arms and disarms it; the lock guards the
 * circuit, the send times and the results they share, while an atomic flag tells the reader
 * whether it may sleep. The thread ends when the pipe does.
 */
#include "TraceTap.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>

#include "BenchFailure.h"

namespace {

// Only full packets: the ceiling is one 512-byte DATA per round trip.
constexpr int kFullData = 512;

}  // namespace

namespace TraceLine {

// The trailing %c rejects a line that goes on after the size: "Size: 512" converts three values,
// "Size: 512x" four.
bool dataSent(const std::string& line, int& circuit, int& seq, int& size) {
    char tail = 0;
    return std::sscanf(line.c_str(), "CIRX-SEND: Circuit: %d, Seq: %d, DATA, Size: %d%c", &circuit,
                       &seq, &size, &tail) == 3;
}

bool ackReceived(const std::string& line, int& circuit, int& acked) {
    int seq = 0;
    unsigned control = 0;
    return std::sscanf(line.c_str(), "CIRX-RECV: Circuit: %d, Seq: %d, ACK for %d, control %X",
                       &circuit, &seq, &acked, &control) == 4;
}

}  // namespace TraceLine

TraceTap::TraceTap(int pipeEnd, const std::string& copyPath)
    : fd(pipeEnd), copy(std::fopen(copyPath.c_str(), "wb")) {
    if (!copy) {
        throw BenchFailure("cannot write " + copyPath);
    }
    // Started last, so that a failed open throws with no thread running.
    reader = std::thread(&TraceTap::run, this);
}

TraceTap::~TraceTap() {
    // The reader writes to the copy until it ends, so the file may be closed only after the join.
    join();
    std::fclose(copy);
}

void TraceTap::join() {
    if (reader.joinable()) {
        reader.join();
    }
}

void TraceTap::run() {
    // Large reads keep up with the trace of a hundred busy circuits.
    char buffer[64 * 1024];
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return;
        }
        if (n < 0) {
            if (!timing.load(std::memory_order_relaxed)) {
                // Not long, so that timing starts soon after arm().
                pollfd readable{fd, POLLIN, 0};
                ::poll(&readable, 1, 10);
            }
            continue;
        }
        // One time for all lines of this read, taken before the file write can delay it.
        Clock::time_point at = Clock::now();
        std::fwrite(buffer, 1, static_cast<size_t>(n), copy);
        if (!timing.load(std::memory_order_relaxed)) {
            std::fflush(copy);  // for whoever waits for a line in the copy
        }
        partial.append(buffer, static_cast<size_t>(n));
        size_t start = 0;
        for (size_t end; (end = partial.find('\n', start)) != std::string::npos; start = end + 1) {
            scan(partial.substr(start, end - start), at);
        }
        // An unfinished last line stays until a later read brings its end.
        partial.erase(0, start);
    }
}

void TraceTap::scan(const std::string& line, Clock::time_point at) {
    std::lock_guard<std::mutex> hold(lock);
    int circuit = 0;
    int seq = 0;
    int size = 0;
    if (armed < 0) {
        return;
    }
    if (TraceLine::dataSent(line, circuit, seq, size)) {
        if (circuit == armed && size == kFullData) {
            // A packet sent again under the same number is timed from its latest send.
            sent[seq] = at;
        }
    } else if (TraceLine::ackReceived(line, circuit, seq) && circuit == armed) {
        // Only the exact number matches: 7 sent at 100 us and acknowledged at 350 us adds 250, and
        // an entry for 6 stays.
        auto it = sent.find(seq);
        if (it != sent.end()) {
            roundTrips.add(std::chrono::duration<double, std::micro>(at - it->second).count());
            sent.erase(it);
        }
    }
}

void TraceTap::arm(int circuit) {
    std::lock_guard<std::mutex> hold(lock);
    armed = circuit;
    sent.clear();
    roundTrips = Samples();
    timing.store(true);
}

Samples TraceTap::disarm() {
    std::lock_guard<std::mutex> hold(lock);
    armed = -1;
    timing.store(false);
    return roundTrips;
}
