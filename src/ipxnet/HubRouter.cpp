#include "ipxnet/HubRouter.h"

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <iterator>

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

uint64_t secondsOf(TunnelTime now) {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count());
}

}  // namespace

HubRouter::HubRouter(uint32_t ownIp, const HubLimits& hubLimits) : limits(hubLimits) {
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
    client->second.proven = true;
    if (TunnelFrame::isPingAnswer(header)) {
        return;
    }
    if (!broadcastAllowed(header, client, now, out)) {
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

// Over its limit, a client's broadcast goes to nobody, this node included;
// counted, and told at most once a minute.
bool HubRouter::broadcastAllowed(const IpxHeader& header, ClientMap::iterator client,
                                 TunnelTime now, RouteResult& out) {
    if (!TunnelFrame::isBroadcastNode(header.destination.node) ||
        client->second.broadcasts.take(now)) {
        return true;
    }
    dropped++;
    droppedSinceNotice++;
    if (droppedNotice.due(secondsOf(now))) {
        char limit[64];
        std::snprintf(limit, sizeof limit, "%.0f a second", limits.broadcastsPerSecond);
        out.notices.push_back("IPX: Dropped " + std::to_string(droppedSinceNotice) +
                              " broadcasts over the limit of " + limit +
                              ", the last from tunnel client " + endpointText(client->first));
        out.warnings.push_back(out.notices.back());
        droppedSinceNotice = 0;
    }
    return false;
}

void HubRouter::registerClient(const UdpEndpoint& from, TunnelTime now, RouteResult& out) {
    auto client = clients.find(from);
    if (client == clients.end()) {
        if (from.port == 0 || from.ip == 0 || !makeRoomFor(from, now, out)) {
            return;
        }
        TokenBucket bucket(limits.broadcastsPerSecond, limits.broadcastBurst, now);
        client = clients.emplace(from, Client{now, now, bucket}).first;
        out.notices.push_back("IPX: Tunnel client " + endpointText(from) + " registered");
    }
    client->second.lastHeard = now;
    TunnelReply answer{from, {}};
    uint8_t assigned[6];
    TunnelFrame::nodeFromEndpoint(from, assigned);
    TunnelFrame::makeRegistrationAnswer(assigned, node, answer.frame);
    out.replies.push_back(answer);
}

// A newcomer is never kept out. At its address's cap it replaces that
// address's longest-silent client (a NAT that has moved a game to a new
// port); in a full table the longest-silent of all, those that never sent
// anything but registrations (forged sources among them) first.
bool HubRouter::makeRoomFor(const UdpEndpoint& from, TunnelTime now, RouteResult& out) {
    auto first = clients.lower_bound(UdpEndpoint{from.ip, 0});
    auto last = clients.upper_bound(UdpEndpoint{from.ip, 0xFFFF});
    ClientMap::iterator victim = clients.end();
    if (static_cast<size_t>(std::distance(first, last)) >= limits.clientsPerIp) {
        victim = longestSilent(first, last);
    } else if (clients.size() >= kMaxClients) {
        victim = longestSilent(clients.begin(), clients.end());
    }
    if (victim == clients.end()) {
        return limits.clientsPerIp > 0;
    }
    evictedSinceNotice++;
    if (evictedNotice.due(secondsOf(now))) {
        out.notices.push_back("IPX: Dropped " + std::to_string(evictedSinceNotice) +
                              " silent tunnel clients to make room, the last " +
                              endpointText(victim->first) + " for " + endpointText(from));
        out.warnings.push_back(out.notices.back());
        evictedSinceNotice = 0;
    }
    clients.erase(victim);
    return true;
}

HubRouter::ClientMap::iterator HubRouter::longestSilent(ClientMap::iterator first,
                                                        ClientMap::iterator last) {
    ClientMap::iterator found = clients.end();
    for (auto it = first; it != last; ++it) {
        const Client& c = it->second;
        if (found == clients.end() || c.proven < found->second.proven ||
            (c.proven == found->second.proven && c.lastHeard < found->second.lastHeard)) {
            found = it;
        }
    }
    return found;
}

bool HubRouter::isOwnNode(const uint8_t other[6]) const {
    return std::memcmp(other, node, 6) == 0;
}
