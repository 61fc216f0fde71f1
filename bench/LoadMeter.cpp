#include "LoadMeter.h"

#include <algorithm>

#include "BenchFailure.h"
#include "ProcStats.h"

namespace {

// Fine enough to catch a burst of threads or memory, coarse enough that
// the sampler itself costs the machine nothing to speak of.
constexpr auto kSampleStep = std::chrono::milliseconds(20);

// A failed exchange reloads seen, so the loop ends once the value is stored or a higher peak is
// found.
void raise(std::atomic<long>& peak, long value) {
    long seen = peak.load();
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
}

}  // namespace

LoadMeter::LoadMeter(pid_t watched) : pid(watched) {}

// Covers a run abandoned by an exception: destroying a thread that is still joinable would
// terminate the program.
LoadMeter::~LoadMeter() {
    watching = false;
    if (sampler.joinable()) {
        sampler.join();
    }
}

void LoadMeter::start() {
    ProcSample first = ProcStats::sample(pid);
    if (!first.valid) {
        throw BenchFailure("process " + std::to_string(pid) + " is gone");
    }
    cpuAtStart = first.cpuSeconds;
    switchesAtStart = ProcStats::contextSwitches(pid);
    switchesSeen = switchesAtStart;
    peakRss = first.rssKiB;
    peakThreads = first.threads;
    began = std::chrono::steady_clock::now();
    watching = true;
    sampler = std::thread(&LoadMeter::watch, this);
}

void LoadMeter::watch() {
    while (watching) {
        takeSample();
        std::this_thread::sleep_for(kSampleStep);
    }
}

void LoadMeter::takeSample() {
    noteSwitches();
    ProcSample now = ProcStats::sample(pid);
    if (now.valid) {
        raise(peakRss, now.rssKiB);
        raise(peakThreads, now.threads);
    }
}

Load LoadMeter::finish() {
    watching = false;
    sampler.join();
    noteSwitches();
    ProcSample last = ProcStats::sample(pid);
    if (!last.valid) {
        throw BenchFailure("process " + std::to_string(pid) + " ended during the measurement");
    }
    raise(peakRss, last.rssKiB);
    raise(peakThreads, last.threads);
    Load out;
    out.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    out.cpuPerSecond = (last.cpuSeconds - cpuAtStart) / out.wallSeconds;
    out.wakeupsPerSecond = switchesSinceStart() / out.wallSeconds;
    out.peakRssKiB = peakRss;
    out.peakThreads = peakThreads;
    out.lastRssKiB = last.rssKiB;
    return out;
}

void LoadMeter::noteSwitches() {
    std::map<long, long long> now = ProcStats::contextSwitches(pid);
    std::lock_guard<std::mutex> hold(switchLock);
    // A count never goes down for a live thread; a thread that is ending
    // may read as 0 for a moment, and keeps what it had.
    for (const auto& [tid, count] : now) {
        long long& seen = switchesSeen[tid];
        seen = std::max(seen, count);
    }
}

double LoadMeter::switchesSinceStart() {
    std::lock_guard<std::mutex> hold(switchLock);
    long long total = 0;
    for (const auto& [tid, count] : switchesSeen) {
        auto before = switchesAtStart.find(tid);
        total += count - (before != switchesAtStart.end() ? before->second : 0);
    }
    return static_cast<double>(total);
}
