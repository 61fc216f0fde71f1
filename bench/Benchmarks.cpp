#include "Benchmarks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <latch>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "BenchFailure.h"
#include "Burst.h"
#include "Caller.h"
#include "HeldConnections.h"
#include "LoadMeter.h"
#include "ProcStats.h"
#include "Samples.h"
#include "StatusClient.h"
#include "WebCaller.h"
#include "console/HistoryRing.h"
#include "console/RecentCalls.h"
#include "web/HistoryJson.h"

namespace {

using namespace std::chrono_literals;

// The most a circuit carries per DATA packet, and so per round trip while
// only one packet may be outstanding.
constexpr double kCirxDataBytes = 512;
// Sessions are taken down over a few ticks and an 11-try disconnect; a
// phase whose threads are not gone by then has leaked them.
constexpr auto kSettleTimeout = 30s;
// A caller of a burst that has heard nothing by then never will: the
// gateway greets at accept, and the direct server at once.
constexpr auto kBurstLimit = 30s;
constexpr double kKiB = 1024;

using Callers = std::vector<std::unique_ptr<Caller>>;

// Keys that can never spell a host command, so a typed line stays inert.
uint8_t keyFor(int i) {
    // Cycles through the ten digits, so neighbouring keys differ: i = 13 gives '3'.
    return static_cast<uint8_t>('0' + i % 10);
}

// Warm-up keys are sent and checked like the rest, but their times are dropped. The index runs on
// across both parts, so warmup 20 and count 200 type 220 keys and return 200 samples.
Samples typeKeys(Caller& caller, int warmup, int count) {
    Samples out;
    for (int i = 0; i < warmup + count; i++) {
        double us = caller.keystroke(keyFor(i));
        if (i >= warmup) {
            out.add(us);
        }
    }
    // Without this the typed digits would stand in front of the next send or sink command on the
    // same line.
    caller.endLine();
    return out;
}

// The returned vector owns the open connections: destroying it hangs up every caller. If one call
// fails, the exception closes those already connected.
Callers connectAll(int count, bool throughGateway, uint16_t port) {
    Callers out;
    for (int i = 0; i < count; i++) {
        std::string name = throughGateway ? "bridged caller " : "direct caller ";
        name += std::to_string(i + 1);
        out.push_back(std::make_unique<Caller>(name, throughGateway));
        // One at a time, so that each is through to its line before the
        // next dials (the burst row measures callers dialling at once).
        out.back()->call(port);
    }
    return out;
}

// One caller's share of the load: typing between a download and an upload.
void loadWork(Caller& caller, const Settings& s, Samples& samples) {
    // Three batches of keys per caller, so loadKeys = 100 gives 300 samples each. No key is typed
    // during the caller's own transfers; the delay measured comes from what the other callers are
    // doing.
    samples.add(typeKeys(caller, 0, s.loadKeys));
    caller.download(s.loadBytes);
    samples.add(typeKeys(caller, 0, s.loadKeys));
    caller.upload(s.loadBytes);
    samples.add(typeKeys(caller, 0, s.loadKeys));
}

struct LoadResult {
    Load load;
    Samples keys;
    double kibPerSecond = 0;
};

// Runs one thread per caller, all released together, and meters the server process meanwhile. The
// callers must already be connected, so that connection setup stays out of the figures.
LoadResult runLoad(Callers& callers, pid_t server, const Settings& s) {
    std::vector<Samples> samples(callers.size());
    std::string firstError;
    std::mutex errorLock;
    // Started before the threads, so that a gone process fails the run
    // before anyone waits on the latch.
    LoadMeter meter(server);
    meter.start();
    // One more than the callers, because this thread arrives too; with 16 callers the count is 17.
    std::latch go(static_cast<std::ptrdiff_t>(callers.size()) + 1);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < callers.size(); i++) {
        // The index is captured by value, since the loop variable moves on. Each thread writes
        // only its own slot of samples, which therefore needs no lock.
        threads.emplace_back([&, i] {
            go.arrive_and_wait();
            try {
                loadWork(*callers[i], s, samples[i]);
            } catch (const std::exception& e) {
                // An exception leaving a thread would terminate the process, so it is carried out
                // as text. Only the first one is kept; later ones are often just its consequences.
                std::lock_guard<std::mutex> hold(errorLock);
                if (firstError.empty()) {
                    firstError = e.what();
                }
            }
        });
    }
    go.arrive_and_wait();
    // After the joins, samples and firstError can be read without the lock.
    for (std::thread& t : threads) {
        t.join();
    }
    LoadResult out;
    // The meter stops before a caller's error is raised. If the server itself has gone, finish()
    // throws first and that is the error reported.
    out.load = meter.finish();
    if (!firstError.empty()) {
        throw BenchFailure(firstError);
    }
    for (const Samples& one : samples) {
        out.keys.add(one);
    }
    // Twice, because each caller downloads and uploads loadBytes. 16 callers at 256 KiB move 8192
    // KiB; over 4 s that is 2048 KiB/s. Keystrokes and escape bytes are not counted.
    double bytes = 2.0 * static_cast<double>(s.loadBytes) * static_cast<double>(callers.size());
    out.kibPerSecond = bytes / kKiB / out.load.wallSeconds;
    return out;
}

Samples statusGets(StatusClient& client, int count, const std::string& path = "/status.json") {
    Samples out;
    for (int i = 0; i < count; i++) {
        double us = 0;
        client.get(path, &us);
        out.add(us);
    }
    return out;
}

// A page open on the web status: a GET of each of `paths` ten times a
// second, on a thread of its own, for as long as it lives.
class Poller {
  public:
    explicit Poller(uint16_t port, std::vector<std::string> polled = {"/status.json"})
        : client(port), paths(std::move(polled)) {
        thread = std::thread([this] { run(); });
    }
    ~Poller() { stop(); }
    // Ends the polling; a poll that failed fails the run.
    void finish() {
        stop();
        if (!error.empty()) {
            throw BenchFailure("the polling client: " + error);
        }
    }

  private:
    void stop() {
        stopping = true;
        if (thread.joinable()) {
            thread.join();
        }
    }
    void run() {
        try {
            while (!stopping) {
                for (const std::string& path : paths) {
                    client.get(path);
                }
                std::this_thread::sleep_for(100ms);
            }
        } catch (const std::exception& e) {
            error = e.what();
        }
    }

    StatusClient client;
    std::vector<std::string> paths;
    std::atomic<bool> stopping{false};
    std::string error;
    std::thread thread;
};

// CPU milliseconds per MiB of payload carried during a load.
double cpuPerMiB(const LoadResult& r) {
    // Turns the rates back into totals: 2048 KiB/s over 4 s is 8 MiB, and 0.5 CPU seconds per
    // second over 4 s is 2000 ms, which makes 250 ms/MiB.
    double mib = r.kibPerSecond * r.load.wallSeconds / kKiB;
    return r.load.cpuPerSecond * r.load.wallSeconds * 1000 / mib;
}

}  // namespace

Settings Settings::full() {
    return {200, 2000, 4u << 20, {16, 48, 96}, 100, 256u << 10, 10,   96,
            96,  1000, 2000,     1000,         12,  500,        2000, 1u << 20};
}

Settings Settings::quick() {
    return {20, 200, 256u << 10, {8}, 20, 32u << 10, 1,   8,
            8,  100, 200,        100, 1,  50,        200, 256u << 10};
}

// Construct this before any caller connects: the gateway's thread count at this moment is what
// later settling is measured against.
Benchmarks::Benchmarks(Rig& r, Report& out, const Settings& s) : rig(r), report(out), settings(s) {
    ProcSample now = ProcStats::sample(rig.gatewayPid());
    idleThreads = now.threads;
}

void Benchmarks::oneLine() {
    Caller bridged("bridged caller", true);
    Caller direct("direct caller", false);
    bridged.call(rig.gatewayPort());
    direct.call(rig.directPort());
    Samples b = typeKeys(bridged, settings.warmupKeys, settings.sampleKeys);
    Samples d = typeKeys(direct, settings.warmupKeys, settings.sampleKeys);
    const std::string section = "1 keystroke round trip";
    for (double p : {50.0, 99.0, 100.0}) {
        std::string name = p == 100 ? "max" : "p" + std::to_string(static_cast<int>(p));
        report.add({section, name, "us", b.percentile(p), "direct TCP echo", d.percentile(p)});
    }
    double bytes = static_cast<double>(settings.bulkBytes);
    double down = bytes / kKiB / bridged.download(settings.bulkBytes);
    double directDown = bytes / kKiB / direct.download(settings.bulkBytes);
    // The upload's own DATA packets give this circuit's round trip.
    rig.trace().arm(bridged.line());
    double up = bytes / kKiB / bridged.upload(settings.bulkBytes);
    Samples dataRtt = rig.trace().disarm();
    double directUp = bytes / kKiB / direct.upload(settings.bulkBytes);
    if (dataRtt.count() == 0) {
        throw BenchFailure("no DATA/ACK round trip seen in the gateway's trace");
    }
    // Stop-and-wait allows one full DATA packet per round trip, so the
    // circuit's ceiling is a packet per mean round trip: the median would
    // promise more than any sender could reach whenever some round trips
    // are longer than the rest. What the line falls short of it is time
    // the circuit spent outside a round trip: waiting for bytes to send,
    // short packets, holding the host back.
    double rtt = dataRtt.mean();
    double ceiling = kCirxDataBytes / (rtt / 1e6) / kKiB;
    char ceilingName[48];
    std::snprintf(ceilingName, sizeof ceilingName, "stop-and-wait, RTT %.0f us (p50 %.0f)", rtt,
                  dataRtt.percentile(50));
    const std::string bulk = "2 bulk, one line";
    report.add({bulk, "host->caller", "KiB/s", down, ceilingName, ceiling});
    report.add({bulk, "host->caller", "KiB/s", down, "direct TCP", directDown});
    report.add({bulk, "caller->host", "KiB/s", up, ceilingName, ceiling});
    report.add({bulk, "caller->host", "KiB/s", up, "direct TCP", directUp});
}

void Benchmarks::webDoor(Rig& door) {
    Caller telnet("telnet caller", true);
    WebCaller web("web caller");
    telnet.call(door.gatewayPort());
    web.call(door.webDoorPort());
    // In turn, a block of keys each, so that both see the same machine.
    Samples telnetKeys;
    Samples webKeys;
    constexpr int kBlock = 100;
    for (int done = 0; done < settings.warmupKeys + settings.sampleKeys; done += kBlock) {
        for (int i = done; i < done + kBlock; i++) {
            double t = telnet.keystroke(keyFor(i));
            double w = web.keystroke(keyFor(i));
            if (i >= settings.warmupKeys) {
                telnetKeys.add(t);
                webKeys.add(w);
            }
        }
    }
    telnet.endLine();
    web.endLine();
    const std::string section = "9 web door";
    const std::string base = "telnet through vant";
    for (double p : {50.0, 99.0}) {
        std::string name = "keystroke p" + std::to_string(static_cast<int>(p));
        report.add({section, name, "us", webKeys.percentile(p), base, telnetKeys.percentile(p)});
    }
    double bytes = static_cast<double>(settings.doorBytes);
    // Each twice, in turn, the better of two kept: one download is one
    // sample, and a shared machine's pauses land on one or the other.
    double telnetDown = 0;
    double webDown = 0;
    for (int round = 0; round < 2; round++) {
        telnetDown = std::max(telnetDown, bytes / kKiB / telnet.download(settings.doorBytes));
        webDown = std::max(webDown, bytes / kKiB / web.download(settings.doorBytes));
    }
    std::string name = std::to_string(settings.doorBytes >> 10) + " KiB download";
    report.add({section, name, "KiB/s", webDown, base, telnetDown});
}

void Benchmarks::manyCallers(int count) {
    LoadResult bridged;
    {
        // The inner block ends the callers' lives here, which closes their connections. Settling
        // below would otherwise wait for sessions still in use.
        Callers callers = connectAll(count, true, rig.gatewayPort());
        bridged = runLoad(callers, rig.gatewayPid(), settings);
    }
    // Leftover threads only cause a warning; the figures already taken stay valid and the run goes
    // on.
    if (!rig.settle(idleThreads, kSettleTimeout)) {
        std::fprintf(stderr, "vantbench: vant still runs extra threads after %d callers\n", count);
    }
    LoadResult direct;
    {
        Callers callers = connectAll(count, false, rig.directPort());
        direct = runLoad(callers, rig.directPid(), settings);
    }
    const std::string section = "3 many callers (" + std::to_string(count) + ")";
    const std::string base = "direct TCP, same load";
    report.add({section, "aggregate throughput", "KiB/s", bridged.kibPerSecond, base,
                direct.kibPerSecond});
    report.add({section, "keystroke p99", "us", bridged.keys.percentile(99), base,
                direct.keys.percentile(99)});
    report.add({section, "CPU", "s/s", bridged.load.cpuPerSecond, base, direct.load.cpuPerSecond});
    // The direct server moves far more per second, so its CPU per second
    // alone flatters the gateway; per MiB carried is the fair comparison.
    report.add(
        {section, "CPU per MiB carried", "ms/MiB", cpuPerMiB(bridged), base, cpuPerMiB(direct)});
    report.add({section, "peak RSS", "KiB", static_cast<double>(bridged.load.peakRssKiB), base,
                static_cast<double>(direct.load.peakRssKiB)});
    report.add({section, "threads", "", static_cast<double>(bridged.load.peakThreads), base,
                static_cast<double>(direct.load.peakThreads)});
}

void Benchmarks::idle() {
    auto measure = [this](Load& bridged, Load& direct) {
        LoadMeter b(rig.gatewayPid());
        LoadMeter d(rig.directPid());
        b.start();
        d.start();
        std::this_thread::sleep_for(std::chrono::seconds(settings.idleSeconds));
        bridged = b.finish();
        direct = d.finish();
    };
    if (!rig.settle(idleThreads, kSettleTimeout)) {
        std::fprintf(stderr, "vantbench: vant still runs extra threads before the idle run\n");
    }
    Load bridgedEmpty, directEmpty, bridgedFull, directFull;
    measure(bridgedEmpty, directEmpty);
    int n = settings.idleCallers;
    Callers bridgedCallers = connectAll(n, true, rig.gatewayPort());
    Callers directCallers = connectAll(n, false, rig.directPort());
    measure(bridgedFull, directFull);
    const std::string section = "4 idle cost";
    const std::string base = "direct TCP server";
    report.add({section, "CPU, 0 callers", "s/s", bridgedEmpty.cpuPerSecond, base,
                directEmpty.cpuPerSecond});
    report.add({section, "CPU, " + std::to_string(n) + " idle callers", "s/s",
                bridgedFull.cpuPerSecond, base, directFull.cpuPerSecond});
    report.add({section, "wake-ups, 0 callers", "1/s", bridgedEmpty.wakeupsPerSecond, base,
                directEmpty.wakeupsPerSecond});
    report.add({section, "wake-ups, " + std::to_string(n) + " idle callers", "1/s",
                bridgedFull.wakeupsPerSecond, base, directFull.wakeupsPerSecond});
    report.add({section, "threads, " + std::to_string(n) + " idle callers", "",
                static_cast<double>(bridgedFull.peakThreads), base,
                static_cast<double>(directFull.peakThreads)});
    auto perSession = [n](const Load& empty, const Load& full) {
        return static_cast<double>(full.lastRssKiB - empty.lastRssKiB) / n;
    };
    report.add({"5 memory per session", "RSS growth / caller", "KiB",
                perSession(bridgedEmpty, bridgedFull), base, perSession(directEmpty, directFull)});
}

// A full list of recent calls for /calls.json: calls that end at once.
void endCalls(int count, uint16_t port) {
    for (int i = 0; i < count; i++) {
        Caller caller("ended caller " + std::to_string(i + 1), true);
        caller.call(port);
    }
}

void Benchmarks::webStatus(Rig& web) {
    const std::string section = "6 web status";
    const uint16_t port = web.webStatusPort();
    StatusClient client(port);
    endCalls(RecentCalls::kKept, web.gatewayPort());
    const std::vector<std::string> paths{"/status.json", "/history.json", "/calls.json"};
    std::vector<Samples> empty;
    for (const std::string& path : paths) {
        statusGets(client, 20, path);
        empty.push_back(statusGets(client, settings.webRequests, path));
    }
    Caller typist("typing caller", true);
    typist.call(web.gatewayPort());
    Callers others = connectAll(settings.webCallers - 1, true, web.gatewayPort());
    const std::string callers = std::to_string(settings.webCallers) + " busy";
    for (size_t i = 0; i < paths.size(); i++) {
        Samples busy = statusGets(client, settings.webRequests, paths[i]);
        for (double p : {50.0, 99.0}) {
            std::string name =
                paths[i] + " p" + std::to_string(static_cast<int>(p)) + ", " + callers;
            report.add({section, name, "us", busy.percentile(p), "the same, 0 busy",
                        empty[i].percentile(p)});
        }
    }
    report.note("web_history_samples",
                std::to_string(nlohmann::json::parse(client.get("/history.json"))["time"].size()));
    historyFormatting(section);

    // Rounds taken in turn, so that a drift of the machine's load falls on
    // both sides alike.
    Samples quiet, polled;
    int half = settings.webKeys / 2;
    for (int round = 0; round < 2; round++) {
        quiet.add(typeKeys(typist, 20, half));
        Poller poller(port);
        polled.add(typeKeys(typist, 20, half));
        poller.finish();
    }
    for (double p : {50.0, 99.0}) {
        std::string name = "keystroke p" + std::to_string(static_cast<int>(p)) + ", polled 10/s";
        report.add({section, name, "us", polled.percentile(p), "not polled", quiet.percentile(p)});
    }
    // A page that also polls the hour and the calls, each ten times a
    // second (the page itself asks once a second, the calls every other).
    Samples quietToo, pagePolled;
    for (int round = 0; round < 2; round++) {
        quietToo.add(typeKeys(typist, 20, half));
        Poller poller(port, paths);
        pagePolled.add(typeKeys(typist, 20, half));
        poller.finish();
    }
    report.add({section, "keystroke p99, history+calls polled 10/s", "us",
                pagePolled.percentile(99), "not polled", quietToo.percentile(99)});

    LoadMeter calmMeter(web.gatewayPid());
    calmMeter.start();
    Samples calm = typeKeys(typist, 20, settings.webKeys);
    Load calmLoad = calmMeter.finish();
    Samples held;
    Load heldLoad;
    long reopened = 0;
    {
        HeldConnections crowd(port, settings.heldConnections);
        // In a full run long enough for every dribbler to have reached the
        // end of its connection's lifetime once.
        std::this_thread::sleep_for(std::chrono::seconds(settings.crowdSettleSeconds));
        LoadMeter meter(web.gatewayPid());
        meter.start();
        held = typeKeys(typist, 20, settings.webKeys);
        heldLoad = meter.finish();
        reopened = crowd.reopened();
    }
    const std::string crowd = std::to_string(settings.heldConnections) + " held";
    const std::string none = "no crowd";
    report.add(
        {section, "keystroke p50, " + crowd, "us", held.percentile(50), none, calm.percentile(50)});
    report.add(
        {section, "keystroke p99, " + crowd, "us", held.percentile(99), none, calm.percentile(99)});
    report.add({section, "peak RSS, " + crowd, "KiB", static_cast<double>(heldLoad.peakRssKiB),
                none, static_cast<double>(calmLoad.peakRssKiB)});
    report.add({section, "threads, " + crowd, "", static_cast<double>(heldLoad.peakThreads), none,
                static_cast<double>(calmLoad.peakThreads)});
    report.add(
        {section, "CPU, " + crowd, "s/s", heldLoad.cpuPerSecond, none, calmLoad.cpuPerSecond});
    report.note("web_crowd_reopened", std::to_string(reopened));
}

// The stalled caller's window is full and its queue at the gateway at its
// bound for the whole second phase: every send to it is refused, and the
// host's DATA for it waits, while the typist's keystrokes go through the
// same tick and the same network.
void Benchmarks::stalledReader() {
    const std::string section = "8 a caller that stops reading";
    Caller typist("typing caller", true);
    typist.call(rig.gatewayPort());
    Samples alone = typeKeys(typist, 20, settings.stallKeys);
    Caller stalled("stalled caller", true);
    stalled.call(rig.gatewayPort());
    stalled.downloadUnread(1u << 30);
    // Long enough for the window, vant's queue and the circuit's input to
    // fill: some 200 KB at a few MB/s.
    std::this_thread::sleep_for(1s);
    Samples stuck = typeKeys(typist, 20, settings.stallKeys);
    const std::string base = "no caller stalled";
    for (double p : {50.0, 99.0}) {
        std::string name = "keystroke p" + std::to_string(static_cast<int>(p)) + ", one stalled";
        report.add({section, name, "us", stuck.percentile(p), base, alone.percentile(p)});
    }
}

// The run's gateway has only the seconds since it started in its hour:
// what a full hour costs to copy and write as /history.json, in process,
// beside the run's own length of history.
void Benchmarks::historyFormatting(const std::string& section) {
    Samples hour = historyCost(HistoryRing::kSeconds, "web_history_hour_kib");
    Samples minute = historyCost(60, "web_history_minute_kib");
    report.add({section, "/history.json of a full hour, copy+format p99", "us", hour.percentile(99),
                "of a minute", minute.percentile(99)});
}

// Microseconds to copy a ring of `seconds` samples and write it as JSON;
// the body's size goes into the note.
Samples Benchmarks::historyCost(int seconds, const char* note) {
    auto ring = std::make_unique<HistoryRing>();
    for (int64_t second = 0; second < seconds; second++) {
        HistorySample sample;
        sample.time = 1800000000 + second;
        sample.linesInUse = static_cast<int32_t>(second % 97);
        sample.callers = sample.linesInUse;
        sample.bytesIn = static_cast<uint64_t>(second) * 4096;
        sample.bytesOut = static_cast<uint64_t>(second) * 400000;
        sample.bytesInPerSecond = 4096;
        sample.bytesOutPerSecond = 400000;
        sample.hostUp = true;
        ring->record(std::chrono::steady_clock::time_point(std::chrono::seconds(second)), sample);
    }
    Samples cost;
    size_t size = 0;
    for (int i = 0; i < settings.webRequests; i++) {
        auto start = std::chrono::steady_clock::now();
        std::string json = historyJson(ring->copy(), 1800000000 + seconds);
        cost.add(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                     .count());
        size = json.size();
    }
    char kib[32];
    std::snprintf(kib, sizeof kib, "%.1f", static_cast<double>(size) / kKiB);
    report.note(note, kib);
    return cost;
}

void Benchmarks::burst() {
    if (!rig.settle(idleThreads, kSettleTimeout)) {
        std::fprintf(stderr, "vantbench: vant still runs extra threads before the burst\n");
    }
    int n = settings.burstCallers;
    BurstResult bridged = Burst::run(rig.gatewayPort(), n, kBurstLimit);
    BurstResult direct = Burst::run(rig.directPort(), n, kBurstLimit);
    const std::string section = "7 burst (" + std::to_string(n) + " callers at once)";
    const std::string base = "direct TCP server";
    report.add({section, "callers with a first byte", "", static_cast<double>(bridged.answered),
                base, static_cast<double>(direct.answered)});
    report.add(
        {section, "time to the last first byte", "ms", bridged.msToLast, base, direct.msToLast});
    if (!rig.settle(idleThreads, kSettleTimeout)) {
        std::fprintf(stderr, "vantbench: vant still runs extra threads after the burst\n");
    }
}

// The same keys typed in turn on a telnet caller, an SSH caller and a
// direct TCP connection; a download of the same size over telnet and SSH;
// then idle SSH callers against as many idle telnet ones.
void Benchmarks::ssh() {
    if (!rig.settle(idleThreads, kSettleTimeout)) {
        std::fprintf(stderr, "vantbench: vant still runs extra threads before the SSH run\n");
    }
    const std::string section = "10 SSH";
    {
        Caller telnet("telnet caller", Caller::Door::Telnet);
        Caller overSsh("ssh caller", Caller::Door::Ssh);
        Caller direct("direct caller", Caller::Door::Direct);
        telnet.call(rig.gatewayPort());
        overSsh.call(rig.sshGatewayPort());
        direct.call(rig.directPort());
        Samples t = typeKeys(telnet, settings.warmupKeys, settings.sampleKeys);
        Samples s = typeKeys(overSsh, settings.warmupKeys, settings.sampleKeys);
        Samples d = typeKeys(direct, settings.warmupKeys, settings.sampleKeys);
        for (double p : {50.0, 99.0}) {
            std::string name = "keystroke p" + std::to_string(static_cast<int>(p));
            report.add(
                {section, name, "us", s.percentile(p), "telnet through VANT", t.percentile(p)});
            report.add({section, name, "us", s.percentile(p), "direct TCP echo", d.percentile(p)});
        }
        // Twice each, in turn, the faster of each pair kept: the first
        // transfer on a line runs slower than the next (the circuit's
        // round trips settle), and whichever went first would lose.
        constexpr uint64_t kDownload = 1u << 20;
        double bytes = static_cast<double>(kDownload);
        double overTelnet = 0;
        double sshDown = 0;
        for (int round = 0; round < 2; round++) {
            overTelnet = std::max(overTelnet, bytes / kKiB / telnet.download(kDownload));
            sshDown = std::max(sshDown, bytes / kKiB / overSsh.download(kDownload));
        }
        report.add(
            {section, "1 MiB download", "KiB/s", sshDown, "the same over telnet", overTelnet});
    }
    int n = settings.idleCallers;
    auto idleCost = [this, n](Caller::Door through, uint16_t port) {
        if (!rig.settle(idleThreads, kSettleTimeout)) {
            std::fprintf(stderr, "vantbench: vant still runs extra threads before idle callers\n");
        }
        Callers callers;
        for (int i = 0; i < n; i++) {
            callers.push_back(
                std::make_unique<Caller>("idle caller " + std::to_string(i + 1), through));
            callers.back()->call(port);
        }
        LoadMeter meter(rig.gatewayPid());
        meter.start();
        std::this_thread::sleep_for(std::chrono::seconds(settings.idleSeconds));
        return meter.finish();
    };
    Load sshIdle = idleCost(Caller::Door::Ssh, rig.sshGatewayPort());
    Load telnetIdle = idleCost(Caller::Door::Telnet, rig.gatewayPort());
    report.add({section, "CPU, " + std::to_string(n) + " idle SSH callers", "s/s",
                sshIdle.cpuPerSecond, "as many idle telnet callers", telnetIdle.cpuPerSecond});
    report.add({section, "wake-ups, " + std::to_string(n) + " idle SSH callers", "1/s",
                sshIdle.wakeupsPerSecond, "as many idle telnet callers",
                telnetIdle.wakeupsPerSecond});
}
