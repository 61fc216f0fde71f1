#include "ipxnet/HubRouter.h"

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <tuple>

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

std::string endpointText(const UdpEndpoint& endpoint) {
    char text[32];
    // The first octet is in the top byte: 0x7F000001 gives 127.0.0.1. The longest text has 21
    // characters, so it fits.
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

// A SAP response with at least one server reachable (hops below 16, the
// count that means "down"). Each entry: type, name, network, node, socket,
// hops; 64 bytes after the 2-byte operation.
bool announcesAServer(const uint8_t* payload, size_t size) {
    constexpr size_t kEntry = 64;
    constexpr size_t kHopsAt = 62;
    if (size < 2 + kEntry || payload[0] != 0 || (payload[1] != 2 && payload[1] != 4)) {
        return false;
    }
    for (size_t at = 2; at + kEntry <= size; at += kEntry) {
        if ((payload[at + kHopsAt] << 8 | payload[at + kHopsAt + 1]) < 16) {
            return true;
        }
    }
    return false;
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
    if (!sentByItsOwner(header, from)) {
        return;
    }
    auto client = clients.find(from);
    if (client == clients.end() && (client = takeBack(from, now, out)) == clients.end()) {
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
    noteService(header, data, size, client->second, now);
    if (TunnelFrame::isPing(header)) {
        TunnelReply reply{from, {}};
        static const uint8_t ownNetwork[4] = {};
        TunnelFrame::makePingAnswer(header, ownNetwork, node, reply.frame);
        out.replies.push_back(reply);
    }
    client->second.framesRelayed++;
    framesIn++;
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
    size_t before = out.relayTo.size();
    route(header, sender, out);
    framesOut += out.relayTo.size() - before;
}

void HubRouter::route(const IpxHeader& header, const UdpEndpoint* sender, RouteResult& out) const {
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
        // Comes before the ping test, so a client that is due to go gets no further ping. erase
        // returns the next entry, hence the continue past the increment.
        if (now - client.lastHeard >= kForgetSilent) {
            out.notices.push_back("IPX: Forgot silent tunnel client " + endpointText(it->first));
            it = clients.erase(it);
            continue;
        }
        // Without the second test a silent client would get a ping on each sweep. One last heard
        // and registered at 0 s gets pings at about 5, 10 and 15 s, until it is forgotten at 600
        // s.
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
    client->second.broadcastsDropped++;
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
        if ((client = admit(from, now, out)) == clients.end()) {
            return;
        }
        out.notices.push_back("IPX: Tunnel client " + endpointText(from) + " registered");
    }
    client->second.lastHeard = now;
    TunnelReply answer{from, {}};
    uint8_t assigned[6];
    TunnelFrame::nodeFromEndpoint(from, assigned);
    TunnelFrame::makeRegistrationAnswer(assigned, node, answer.frame);
    out.replies.push_back(answer);
}

HubRouter::ClientMap::iterator HubRouter::admit(const UdpEndpoint& from, TunnelTime now,
                                                RouteResult& out) {
    if (from.port == 0 || from.ip == 0 || !makeRoomFor(from, now, out)) {
        return clients.end();
    }
    TokenBucket bucket(limits.broadcastsPerSecond, limits.broadcastBurst, now);
    admissions++;
    return clients.emplace(from, Client{now, now, bucket}).first;
}

// A client of the hub before it restarted: DOSBox's registers once and
// never again, and goes on sending from the same UDP address under the node
// it was given. That node is the one this hub would give that address, so
// the frame vouches for it as a registration would; a node belonging to
// another address never gets this far.
HubRouter::ClientMap::iterator HubRouter::takeBack(const UdpEndpoint& from, TunnelTime now,
                                                   RouteResult& out) {
    auto client = admit(from, now, out);
    if (client != clients.end()) {
        out.notices.push_back("IPX: Tunnel client " + endpointText(from) +
                              " taken back unregistered, by the node this hub gives it");
    }
    return client;
}

// What the table keeps longest: a client that announced a server, or that
// holds a circuit with this node (it sent us something within a minute).
void HubRouter::noteService(const IpxHeader& header, const uint8_t* data, size_t size,
                            Client& client, TunnelTime now) const {
    const uint8_t* payload = data + TunnelFrame::kHeaderSize;
    size_t payloadSize = size - TunnelFrame::kHeaderSize;
    if (header.destination.socket == kSapSocket && announcesAServer(payload, payloadSize)) {
        client.announced = true;
    }
    if (isOwnNode(header.destination.node)) {
        client.talkedToUs = true;
        client.lastToUs = now;
    }
}

// A newcomer is never kept out. At its address's cap it replaces that
// address's longest-silent client (a NAT that has moved a game to a new
// port); in a full table one of the address that holds the most. Measured
// before this rule: a crowd of 1,024 clients on 16 addresses, each talking
// every second, left a quiet host the longest-silent of all, and every call
// was "down" for two minutes.
bool HubRouter::makeRoomFor(const UdpEndpoint& from, TunnelTime now, RouteResult& out) {
    auto first = clients.lower_bound(UdpEndpoint{from.ip, 0});
    auto last = clients.upper_bound(UdpEndpoint{from.ip, 0xFFFF});
    ClientMap::iterator victim = clients.end();
    if (static_cast<size_t>(std::distance(first, last)) >= limits.clientsPerIp) {
        victim = victimIn(first, last, now);
    } else if (clients.size() >= kMaxClients) {
        victim = victimIn(clients.begin(), clients.end(), now);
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

// The order in which clients make room: one that never sent anything but
// registrations (forged sources among them) first, then one of the address
// holding the most clients in the range, the longest-silent of those. A
// client that serves (announced a server, or holds a circuit with this
// node) goes only when nothing else is left. The map keeps each address's
// clients together, so one pass counts them.
HubRouter::ClientMap::iterator HubRouter::victimIn(ClientMap::iterator first,
                                                   ClientMap::iterator last, TunnelTime now) {
    auto rank = [now](const Client& c, size_t share) {
        bool serves = c.announced || (c.talkedToUs && now - c.lastToUs < kServingQuiet);
        return std::make_tuple(serves, c.proven, SIZE_MAX - share, c.lastHeard);
    };
    ClientMap::iterator found = clients.end();
    size_t foundShare = 0;
    for (auto run = first; run != last;) {
        auto runEnd = clients.upper_bound(UdpEndpoint{run->first.ip, 0xFFFF});
        size_t share = static_cast<size_t>(std::distance(run, runEnd));
        for (auto it = run; it != runEnd; ++it) {
            if (found == clients.end() ||
                rank(it->second, share) < rank(found->second, foundShare)) {
                found = it;
                foundShare = share;
            }
        }
        run = runEnd;
    }
    return found;
}

bool HubRouter::isOwnNode(const uint8_t other[6]) const {
    return std::memcmp(other, node, 6) == 0;
}

std::vector<HubRouter::ClientRow> HubRouter::clientRows() const {
    std::vector<ClientRow> rows;
    rows.reserve(clients.size());
    for (const auto& [endpoint, client] : clients) {
        rows.push_back(
            {endpoint, client.lastHeard, client.framesRelayed, client.broadcastsDropped});
    }
    return rows;
}
