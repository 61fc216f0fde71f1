// A full host: 96 callers at once, each carrying 0xFF-rich data both ways,
// while more callers arrive and are told the host is busy. Nothing may be
// lost, and once everyone has hung up vant is back to its idle threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/CircuitRun.h"
#include "e2e/GatewayRun.h"
#include "e2e/SoakCaller.h"
#include "support/Eventually.h"
#include "support/ProcessStats.h"
#include "support/SoakScale.h"

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLines = 96;

// What the callers' threads found, gathered under one lock.
struct Outcome {
    std::mutex lock;
    std::vector<std::string> errors;
    std::set<int> lines;
    uint64_t bytesToHost = 0;
    uint64_t bytesFromHost = 0;
    int rounds = 0;

    void fail(int caller, const std::string& what) {
        std::lock_guard<std::mutex> hold(lock);
        errors.push_back("caller " + std::to_string(caller) + ": " + what);
        // At once as well: a soak run's log shows when it happened.
        std::fprintf(stderr, "%s\n", errors.back().c_str());
    }
};

// Callers dial one at a time, as callers of a real host arrive spread out
// (a burst of callers at once has a test of its own); here they still all
// hold their lines at once.
std::mutex dialling;

// Where the callers' threads and the test meet.
struct Phase {
    std::atomic<int> connected{0};
    std::atomic<bool> release{false};
};

// One caller of the 96: connects, waits for all the others, carries rounds
// of data until `until`, holds its line until released, and reports.
void carry(CircuitRun& run, int index, Phase& phase, Outcome& outcome, Clock::time_point until,
           size_t ffBytes, size_t sinkBytes) {
    SoakCaller caller;
    int line = 0;
    std::string error;
    {
        std::lock_guard<std::mutex> hold(dialling);
        error = caller.connect(run, &line);
    }
    phase.connected++;
    if (!error.empty()) {
        outcome.fail(index, error);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(outcome.lock);
        outcome.lines.insert(line);
    }
    eventually([&] { return phase.connected.load() >= kLines; }, 300s);
    int rounds = 0;
    do {
        error = caller.ffFromHost(ffBytes);
        if (error.empty()) {
            error =
                caller.sinkToHost(SoakCaller::ffRichData(sinkBytes, static_cast<unsigned>(index)));
        }
        if (!error.empty()) {
            outcome.fail(index, "round " + std::to_string(rounds) + ": " + error);
            return;
        }
        rounds++;
    } while (Clock::now() < until);
    // The line stays taken until the busy callers have had their turn.
    eventually([&] { return phase.release.load(); }, 300s);
    std::lock_guard<std::mutex> hold(outcome.lock);
    outcome.rounds += rounds;
    outcome.bytesFromHost += ffBytes * static_cast<uint64_t>(rounds);
    outcome.bytesToHost += sinkBytes * static_cast<uint64_t>(rounds);
}

// A caller beyond the last line: the greeting, the busy notice, hung up.
std::string callWhenBusy(CircuitRun& run) {
    TcpClient client;
    if (!client.connect(run.telnetPort, 30s)) {
        return "no connection";
    }
    std::string all = client.readUntilClosed(60s);
    if (!client.closedByPeer()) {
        return "not hung up: " + SoakCaller::printable(all);
    }
    if (all.find(kGreeting + SoakCaller::kBusy) == std::string::npos) {
        return "no busy notice: " + SoakCaller::printable(all);
    }
    return "";
}

TEST(SoakCallersEndToEndTest, FullHostCarriesEveryByteTurnsTheRestAwayAndEndsIdle) {
    CircuitRun run({"--lines", std::to_string(kLines)});
    ASSERT_TRUE(run.hostKnown());
    pid_t vant = run.vant->pid();
    int idleThreads = ProcessStats::threadCount(vant);
    ASSERT_GT(idleThreads, 0);

    auto started = Clock::now();
    auto until = started + SoakScale::duration(0s);
    size_t ffBytes = static_cast<size_t>(SoakScale::pick(1500, 8000));
    size_t sinkBytes = static_cast<size_t>(SoakScale::pick(2500, 20000));
    Outcome outcome;
    Phase phase;
    std::vector<std::thread> callers;
    for (int i = 0; i < kLines; i++) {
        callers.emplace_back(carry, std::ref(run), i, std::ref(phase), std::ref(outcome), until,
                             ffBytes, sinkBytes);
    }
    bool allIn = eventually([&] { return phase.connected.load() >= kLines; }, 300s);
    int busyThreads = ProcessStats::threadCount(vant);

    // Further callers while every line is taken, for as long as the callers
    // carry data (at least a few).
    int extra = 0;
    while (allIn && (extra < 4 || Clock::now() < until)) {
        EXPECT_EQ(callWhenBusy(run), "") << "extra caller " << extra;
        extra++;
    }
    phase.release = true;
    for (std::thread& t : callers) {
        t.join();
    }
    auto carried = Clock::now() - started;
    ASSERT_TRUE(allIn);
    for (const std::string& e : outcome.errors) {
        ADD_FAILURE() << e;
    }
    EXPECT_EQ(outcome.lines.size(), static_cast<size_t>(kLines)) << "each caller its own line";
    long peakKiB = ProcessStats::peakResidentKiB(vant);

    // Everyone hangs up (the callers' objects are gone): vant tells the host
    // about each line and ends every session's threads.
    EXPECT_TRUE(eventually([&] { return ProcessStats::threadCount(vant) <= idleThreads; }, 60s))
        << "threads " << ProcessStats::threadCount(vant) << ", idle " << idleThreads;
    EXPECT_TRUE(eventually(
        [&] {
            return CircuitRun::count(run.host->stdoutText(), "disconnected by caller") >= kLines;
        },
        30s));
    // Every line is free again: the next caller gets one.
    SoakCaller next;
    int line = 0;
    EXPECT_EQ(next.connect(run, &line), "");
    next.hangUp();

    std::printf(
        "soak figures: %d callers + %d turned away, %d rounds, %llu bytes to the host, %llu "
        "0xFF bytes from it, %.1f s, vant peak RSS %ld KiB, threads idle %d / with callers %d\n",
        kLines, extra, outcome.rounds, static_cast<unsigned long long>(outcome.bytesToHost),
        static_cast<unsigned long long>(outcome.bytesFromHost),
        std::chrono::duration<double>(carried).count(), peakKiB, idleThreads, busyThreads);
}

}  // namespace
