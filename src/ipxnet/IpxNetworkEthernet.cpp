// The Ethernet side of IpxNetwork: a station of a LAN, or the LAN a hub
// bridges. Its own thread waits on the AF_PACKET socket as run() waits on
// UDP, and both decide under the one routeLock.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Trace.h"
#include "ipxnet/IpxNetwork.h"

namespace {

// Between frames the thread sleeps; it looks at least this often for the
// bridge's bookkeeping (leaving the multicast memberships of clients the
// hub has forgotten, which it does after minutes of silence).
constexpr int kLanWaitMilliseconds = 1000;
constexpr int kLanBurst = 64;

std::string macText(const uint8_t mac[6]) {
    char text[24];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                  mac[3], mac[4], mac[5]);
    return text;
}

}  // namespace

int IpxNetwork::startEthernet(const NetworkSettings& settings, std::string& error) {
    if (ether.open(settings.interfaceName, error) != 0) {
        return -1;
    }
    lan.emplace(ether.mac(), settings.framing, settings.networkSet ? settings.network : nullptr,
                settings.interfaceName);
    const char* framing = settings.framing ? EthernetFrame::framingName(*settings.framing) : "auto";
    if (hub) {
        hub->setBridged(true);
        // The hub's own node is no card's address: the filter must pass it.
        if (!ether.join(hub->ownNode())) {
            promiscuous = ether.promiscuous();
        }
        trace("IPX: Bridging the tunnel hub onto Ethernet %s (framing %s)\n",
              settings.interfaceName.c_str(), framing);
        if (promiscuous) {
            trace("IPX: The filter of %s is full; it now passes every frame (promiscuous)\n",
                  settings.interfaceName.c_str());
        }
    } else {
        trace("IPX: On Ethernet %s as node %s (framing %s)\n", settings.interfaceName.c_str(),
              macText(ether.mac()).c_str(), framing);
    }
    Trace::process().flush();
    lanWorker = std::thread([this] { lanRun(); });
    return 0;
}

void IpxNetwork::lanRun() {
    std::vector<uint8_t> buffer(EthernetFrame::kMaxFrame);
    while (!stopping.load()) {
        lanPass(buffer.data(), buffer.size());
        ether.wait(kLanWaitMilliseconds);
    }
}

void IpxNetwork::lanPass(uint8_t* buffer, size_t size) {
    for (int i = 0; i < kLanBurst; ++i) {
        bool truncated = false;
        long n = ether.receive(buffer, size, truncated);
        if (n <= 0) {
            break;
        }
        // Larger than any untagged frame: no IPX station sends one.
        if (!truncated) {
            hearLan(buffer, static_cast<size_t>(n));
        }
    }
    if (hub) {
        std::lock_guard<std::mutex> guard(routeLock);
        forgetMembers();
    }
}

void IpxNetwork::hearLan(const uint8_t* frame, size_t size) {
    RouteResult result;
    EthernetPacket packet;
    IpxHeader header;
    {
        std::lock_guard<std::mutex> guard(routeLock);
        if (lan->hear(frame, size, packet, header, result)) {
            if (hub) {
                hub->receiveFromBridge(header, result);
            } else {
                lan->receive(header, result);
            }
            carryOut(result, header, packet.ipx, packet.ipxSize);
        }
    }
    tell(result);
}

// A frame the hub marked for the LAN: the link picks the framings. The
// sending client's node must pass the card's filter from now on, for the
// answers to come back.
void IpxNetwork::bridgeOut(const IpxHeader& header, RouteResult& result) {
    if (!result.toBridge || !lan) {
        return;
    }
    lan->route(header, result);
    std::array<uint8_t, 6> node;
    std::memcpy(node.data(), header.source.node, 6);
    if (promiscuous || !hub->isClientNode(node.data()) ||
        std::find(members.begin(), members.end(), node) != members.end()) {
        return;
    }
    if (ether.join(node.data())) {
        members.push_back(node);
    } else if (ether.promiscuous()) {
        promiscuous = true;
        result.notices.push_back("IPX: The filter of " + config.interfaceName +
                                 " is full; it now passes every frame (promiscuous)");
    }
}

// Clients the hub has forgotten no longer need the filter to pass them.
void IpxNetwork::forgetMembers() {
    for (auto it = members.begin(); it != members.end();) {
        if (hub->isClientNode(it->data())) {
            ++it;
            continue;
        }
        ether.leave(it->data());
        it = members.erase(it);
    }
}

long IpxNetwork::sendLan(const LanTarget& to, const uint8_t* ipx, size_t size) {
    if (!ether.isOpen()) {
        return -1;
    }
    uint8_t frame[EthernetFrame::kMaxFrame];
    size_t length =
        EthernetFrame::encode(to.framing, to.node, ether.mac(), ipx, size, frame, sizeof frame);
    if (length == 0) {
        return -1;
    }
    return ether.send(frame, length);
}
