#include "ipxnet/HubRouter.h"

#include <algorithm>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

std::string endpointText(const UdpEndpoint& endpoint) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", endpoint.ip >> 24, (endpoint.ip >> 16) & 255,
                  (endpoint.ip >> 8) & 255, endpoint.ip & 255, endpoint.port);
    return text;
}

// A client's frame must carry the address it was given: network 0 and the
// node made from the UDP address it came from. Anything else is a node
// posing as another (the ZELB host, say) and is dropped.
bool sentByItsOwner(const IpxHeader& header, const UdpEndpoint& from) {
    static const uint8_t zeroNetwork[4] = {};
    uint8_t expected[6];
    TunnelFrame::nodeFromEndpoint(from, expected);
    return std::memcmp(header.source.network, zeroNetwork, 4) == 0 &&
           std::memcmp(header.source.node, expected, 6) == 0;
}

}  // namespace

HubRouter::HubRouter(uint32_t ownIp) {
    TunnelFrame::nodeFromEndpoint(UdpEndpoint{ownIp != 0 ? ownIp : kLoopback, 0}, node);
}

void HubRouter::receive(const UdpEndpoint& from, const uint8_t* data, size_t size, TunnelTime now,
                        RouteResult& out) {
    IpxHeader header;
    if (!TunnelFrame::decodeHeader(data, size, header)) {
        return;
    }
    if (TunnelFrame::isRegistrationRequest(header)) {
        registerClient(from, now, out);
        return;
    }
    auto client = clients.find(from);
    if (client == clients.end() || !sentByItsOwner(header, from)) {
        return;
    }
    client->second.lastHeard = now;
    if (TunnelFrame::isPingAnswer(header)) {
        return;
    }
    if (TunnelFrame::isPing(header)) {
        TunnelReply reply{from, {}};
        static const uint8_t ownNetwork[4] = {};
        TunnelFrame::makePingAnswer(header, ownNetwork, node, reply.frame);
        out.replies.push_back(reply);
    }
    relay(header, &from, out);
}

void HubRouter::sendOwn(const IpxHeader& header, RouteResult& out) const {
    relay(header, nullptr, out);
}

void HubRouter::receiveFromBridge(const IpxHeader& header, RouteResult& out) const {
    if (isClientNode(header.source.node) || isOwnNode(header.source.node)) {
        return;
    }
    relay(header, nullptr, out);
    // Never back onto the LAN it came from.
    out.toBridge = false;
    if (TunnelFrame::isBroadcastNode(header.destination.node)) {
        out.deliverLocal = header.destination.socket != TunnelFrame::kControlSocket;
    }
}

bool HubRouter::isClientNode(const uint8_t other[6]) const {
    return clients.count(TunnelFrame::endpointFromNode(other)) != 0;
}

void HubRouter::relay(const IpxHeader& header, const UdpEndpoint* sender, RouteResult& out) const {
    const uint8_t* target = header.destination.node;
    bool control = header.destination.socket == TunnelFrame::kControlSocket;
    if (TunnelFrame::isBroadcastNode(target)) {
        for (const auto& [endpoint, client] : clients) {
            if (sender == nullptr || endpoint != *sender) {
                out.relayTo.push_back(endpoint);
            }
        }
        out.deliverLocal = sender != nullptr && !control;
        out.toBridge = bridged;
    } else if (isOwnNode(target)) {
        out.deliverLocal = !control;
    } else if (isClientNode(target)) {
        out.relayTo.push_back(TunnelFrame::endpointFromNode(target));
    } else {
        out.toBridge = bridged;
    }
}

void HubRouter::sweep(TunnelTime now, RouteResult& out) {
    for (auto it = clients.begin(); it != clients.end();) {
        Client& client = it->second;
        if (now - client.lastHeard >= kForgetSilent) {
            out.notices.push_back("IPX: Forgot silent tunnel client " + endpointText(it->first));
            it = clients.erase(it);
            continue;
        }
        if (now - client.lastHeard >= kPingIdle && now - client.lastPinged >= kPingIdle) {
            TunnelReply ping{it->first, {}};
            TunnelFrame::makePing(ping.frame);
            out.replies.push_back(ping);
            client.lastPinged = now;
        }
        ++it;
    }
}

TunnelTime HubRouter::nextDue() const {
    TunnelTime due = Clock::kNever;
    for (const auto& [endpoint, client] : clients) {
        due = std::min(due, client.lastHeard + kForgetSilent);
        due = std::min(due, std::max(client.lastHeard, client.lastPinged) + kPingIdle);
    }
    return due;
}

void HubRouter::registerClient(const UdpEndpoint& from, TunnelTime now, RouteResult& out) {
    auto client = clients.find(from);
    if (client == clients.end()) {
        if (from.port == 0 || from.ip == 0 || clients.size() >= kMaxClients) {
            return;
        }
        client = clients.emplace(from, Client{now, now}).first;
        out.notices.push_back("IPX: Tunnel client " + endpointText(from) + " registered");
    }
    client->second.lastHeard = now;
    TunnelReply answer{from, {}};
    uint8_t assigned[6];
    TunnelFrame::nodeFromEndpoint(from, assigned);
    TunnelFrame::makeRegistrationAnswer(assigned, node, answer.frame);
    out.replies.push_back(answer);
}

bool HubRouter::isOwnNode(const uint8_t other[6]) const {
    return std::memcmp(other, node, 6) == 0;
}
