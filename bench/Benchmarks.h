#pragma once

#include <cstdint>
#include <vector>

#include "Report.h"
#include "Rig.h"
#include "Samples.h"

// How much each measurement does: the full run takes a few minutes, the
// quick one a few seconds and only shows that every path still works.
struct Settings {
    int warmupKeys;
    int sampleKeys;
    uint64_t bulkBytes;
    std::vector<int> loads;
    int loadKeys;
    uint64_t loadBytes;
    int idleSeconds;
    int idleCallers;
    // The web status: busy callers, requests timed, keys typed per phase
    // and the size of the hostile crowd.
    int webCallers;
    int webRequests;
    int webKeys;
    int heldConnections;
    int crowdSettleSeconds;
    int burstCallers;
    int stallKeys;
    // The web door's download.
    uint64_t doorBytes;

    static Settings full();
    static Settings quick();
};

// The six measurements, each beside its baseline from the same run.
class Benchmarks {
  public:
    Benchmarks(Rig& rig, Report& report, const Settings& settings);

    // Keystroke round trip and bulk throughput on one line.
    void oneLine();
    // `callers` at once, each typing and transferring both ways.
    void manyCallers(int callers);
    // CPU with no callers and with idle ones; memory per session.
    void idle();
    // The web status on a gateway of its own (`web`, started with it):
    // its answer time, and what polling it and a hostile crowd at it do
    // to a caller's keystrokes.
    void webStatus(Rig& web);
    void historyFormatting(const std::string& section);
    Samples historyCost(int seconds, const char* note);
    // Callers all connecting at once: how many hear from it, how soon.
    void burst();
    // A caller that stops reading in the middle of a download, and what
    // that does to another caller's keystrokes.
    void stalledReader();
    // Callers in a browser, on a gateway of its own (`door`, started with
    // its web door): keystrokes and a download over the WebSocket beside
    // a telnet caller of the same gateway.
    void webDoor(Rig& door);
    // Callers over SSH beside telnet ones and direct TCP: keystrokes, a
    // download, and what idle SSH callers cost.
    void ssh();

  private:
    void keystrokeRows(const char* section, double bridgedRtt, double directRtt);

    Rig& rig;
    Report& report;
    Settings settings;
    long idleThreads = 0;
};
