// zelbhost: a ZELB host on an IPX network carried over UDP, for trying and
// testing the gateway without outside equipment. See README.md.
#include <time.h>

#include <cstdio>
#include <string>

#include "HostOptions.h"
#include "HostServer.h"
#include "HostSignals.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/OperatingSystem.h"
#include "core/Trace.h"
#include "core/Version.h"
#include "core/WaitSet.h"
#include "ipxnet/IpxNetwork.h"
#include "ipxnet/ProcessNetwork.h"
#include "sap/SapAgent.h"

namespace {

constexpr uint16_t kServiceType = 0x9191;

void pause(long nanoseconds) {
    timespec t{0, nanoseconds};
    nanosleep(&t, nullptr);
}

int startNetwork(const HostOptions& options) {
    std::string error;
    if (ProcessNetwork::start(options.network, error) != 0) {
        std::fprintf(stderr, "zelbhost: %s\n", error.c_str());
        return -1;
    }
    if (options.network.mode == NetworkSettings::Mode::Ethernet) {
        trace("ZELB: on Ethernet %s\n", options.network.interfaceName.c_str());
        Trace::process().flush();
        return 0;
    }
    bool hub = options.network.mode == NetworkSettings::Mode::Hub;
    trace("ZELB: %s %s port %d\n", hub ? "tunnel hub on" : "joining the tunnel hub at",
          options.network.host.c_str(),
          hub ? ProcessNetwork::current()->localEndpoint().port : options.network.port);
    Trace::process().flush();
    return 0;
}

// Serves until SIGINT or SIGTERM. The loop runs its passes back to back
// while there is work and otherwise waits for a datagram, a stop or the
// lines' next resend, so a circuit's round trip costs the gateway's pass,
// not ours.
void serve(HostServer& server) {
    while (!HostSignals::stopRequested()) {
        bool busy = server.pass();
        Trace::process().flush();
        if (busy) {
            continue;
        }
        WaitSet waits;
        waits.addWakeup(server.arrivalHandle());
        waits.add(HostSignals::stopHandle(), WaitSet::kIn);
        Clock::time_point now = Clock::now();
        waits.wait(server.nextDeadline(), now);
        server.clearArrivals();
    }
}

}  // namespace

int main(int argc, char** argv) {
    HostOptions options;
    std::string error;
    if (!HostOptions::parse(argc, argv, options, error)) {
        std::fprintf(stderr, "zelbhost: %s\n%s", error.c_str(), HostOptions::usage());
        return 2;
    }
    if (options.help) {
        std::printf(
            "%s\nA ZELB host on an IPX network carried over UDP, for trying and testing the\n"
            "gateway. It stops cleanly on SIGINT or SIGTERM. See zelbhost(1).\n",
            HostOptions::usage());
        return 0;
    }
    if (options.version) {
        std::printf("zelbhost %s\n", kVantVersion);
        return 0;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    HostSignals::install();
    // Before the SAP thread: it decides how the endpoint reads its headers.
    identifyOs();
    if (startNetwork(options) != 0) {
        return 1;
    }
    Log log;
    log.setEcho(stdout);
    // Every SAP line, as the README promises: the host's operator wants to
    // see what it hears and announces.
    log.setLevel(5);
    if (!options.logFile.empty()) {
        log.open(options.logFile.c_str());
    }
    // Nobody shows what the agent hears but its trace in the log.
    SapAgent sap(log, SapReport{});
    HostServer server(options);
    if (server.open() != 0 || sap.init() != 0) {
        std::fprintf(stderr, "zelbhost: cannot open the IPX sockets\n");
        ProcessNetwork::stop();
        return 1;
    }
    // The SAP entry carries our address, which a tunnel client only has once
    // its hub has answered.
    while (!server.hasAddress() && !HostSignals::stopRequested()) {
        pause(10 * 1000 * 1000);
    }
    // Stopped before the hub answered: nothing was advertised, so nothing
    // is withdrawn (a withdrawal would wait for a send that cannot happen).
    bool advertised = !HostSignals::stopRequested();
    if (advertised) {
        sap.addAdvertisement(options.name.c_str(), kServiceType);
        trace("ZELB: %s serving %d lines\n", options.name.c_str(), options.lines);
        serve(server);
    }
    trace("ZELB: stopping\n");
    Trace::process().flush();
    server.close();
    if (advertised) {
        sap.withdrawAdvertisement(options.name.c_str(), kServiceType);
    }
    sap.shutdown();
    log.close();
    ProcessNetwork::stop();
    Trace::process().flushAll();
    return 0;
}
