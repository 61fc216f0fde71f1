#include "app/Network.h"

#include <ctime>
#include <string>

#include "app/Globals.h"
#include "app/TunnelStatusReport.h"
#include "ipxnet/NetworkSettings.h"
#include "ipxnet/ProcessNetwork.h"

// The IPX network over UDP or on an Ethernet, as the <Ipx> element asks (a
// hub on 127.0.0.1 port 213 without one).
int startNetwork() {
    NetworkSettings settings;
    std::string error;
    bool ok = NetworkSettings::fromAttributes(
        config.getString("Ipx", "Mode", nullptr), config.getString("Ipx", "IP", nullptr),
        config.getString("Ipx", "Host", nullptr),
        config.getInt("Ipx", "Port", NetworkSettings::kDefaultPort), settings, error);
    ok = ok && NetworkSettings::ethernetFromAttributes(
                   config.getString("Ipx", "Interface", nullptr),
                   config.getString("Ipx", "Bridge", nullptr),
                   config.getString("Ipx", "Framing", nullptr),
                   config.getString("Ipx", "Network", nullptr), settings, error);
    ok = ok && NetworkSettings::limitsFromAttributes(
                   config.getString("Ipx", "ClientsPerIp", nullptr),
                   config.getString("Ipx", "BroadcastRate", nullptr),
                   config.getString("Ipx", "BroadcastBurst", nullptr), settings.limits, error);
    // A flood held back is the sysop's business also with the trace off.
    settings.warn = [](const std::string& line) { vantLog.write(3, "%s", line.c_str()); };
    // So is a hub lost and joined again.
    settings.inform = [](const std::string& line) { vantLog.write(4, "%s", line.c_str()); };
    if (!ok || ProcessNetwork::start(settings, error) != 0) {
        vantLog.write(2, "%s", error.c_str());
        return -1;
    }
    // A tunnel server that relays any source node (DOSBox's does) lets any
    // of its clients speak as the host: inject text into a call, stall it
    // with a forged ACK, hang it up. Nothing in the frames can tell.
    if (settings.mode == NetworkSettings::Mode::Client) {
        vantLog.write(3,
                      "IPX: Client mode: the tunnel carries no proof of who sent a frame; any "
                      "node of the tunnel server can pose as the host (see Trust in vant(8))");
    }
    return 0;
}

void stopNetwork() {
    ProcessNetwork::stop();
}

TunnelStatus tunnelStatus() {
    std::shared_ptr<IpxNetwork> network = ProcessNetwork::current();
    return network ? tunnelStatusOf(network->report(), std::time(nullptr)) : TunnelStatus{};
}
