#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "core/NoteLimit.h"
#include "ipxnet/HubLimits.h"
#include "ipxnet/RouteResult.h"
#include "ipxnet/TokenBucket.h"
#include "ipxnet/TunnelFrame.h"
#include "ipxnet/UdpEndpoint.h"

// The tunnel server's decisions: who is registered, where each frame goes,
// which clients to ping and which to forget. This node is itself a member of
// the network, under a node that no client can be given (its IPv4 address
// with port 0: no UDP peer talks from port 0, and such registrations are
// refused).
class HubRouter {
  public:
    // Each client is one DOS host or one bridge; a ZELB network has a handful.
    // The bound keeps a flood of registrations from new UDP ports from growing
    // the table without end; a full table makes room for a newcomer.
    static constexpr size_t kMaxClients = 1024;
    // Seconds between two notices of one kind (broadcasts dropped, clients
    // dropped to make room), so that a flood prints a line a minute.
    static constexpr uint64_t kNoticeInterval = 60;

    // A client silent this long gets a ping, and again this often.
    static constexpr auto kPingIdle = std::chrono::seconds(5);
    // As the stand-alone tunnel servers do: silent this long means gone.
    static constexpr auto kForgetSilent = std::chrono::minutes(10);
    // A client that sent this node a frame this recently holds a circuit
    // with it: a circuit whose host is silent for a minute is given up.
    static constexpr auto kServingQuiet = std::chrono::seconds(60);
    // SAP's socket, where a client that serves announces itself.
    static constexpr uint16_t kSapSocket = 0x452;

    // `ownIp`: the address the hub is bound to (0: any; loopback is used).
    explicit HubRouter(uint32_t ownIp, const HubLimits& limits = HubLimits{});

    // A datagram that came in over UDP from `from`.
    void receive(const UdpEndpoint& from, const uint8_t* data, size_t size, TunnelTime now,
                 RouteResult& out);
    // A frame that this node's own sockets send.
    void sendOwn(const IpxHeader& header, RouteResult& out) const;
    // A frame from the LAN this hub bridges (already checked by the
    // Ethernet link). One that claims a client's node, or ours, is dropped:
    // on the tunnel side the UDP address vouches for a node, on the LAN
    // nothing does.
    void receiveFromBridge(const IpxHeader& header, RouteResult& out) const;
    // With a bridge, broadcasts and frames for nodes the hub does not know
    // are marked for the LAN as well (RouteResult::toBridge).
    void setBridged(bool on) { bridged = on; }
    bool isClientNode(const uint8_t node[6]) const;

    // Pings idle clients and forgets silent ones.
    void sweep(TunnelTime now, RouteResult& out);
    // When sweep next has anything to do (Clock::kNever without clients).
    TunnelTime nextDue() const;

    const uint8_t* ownNode() const { return node; }
    size_t clientCount() const { return clients.size(); }
    bool isRegistered(const UdpEndpoint& endpoint) const { return clients.count(endpoint) != 0; }
    // Broadcasts dropped over the limit since the start.
    uint64_t droppedBroadcasts() const { return dropped; }
    // Clients taken into the table since the start (registered or taken
    // back): each is a node that has not heard the others' SAP yet.
    uint64_t admitted() const { return admissions; }

    // What the status shows of one client.
    struct ClientRow {
        UdpEndpoint endpoint;
        TunnelTime lastHeard;
        uint64_t framesRelayed = 0;
        uint64_t broadcastsDropped = 0;
    };
    // Every client, in no order: a copy taken under the route lock, to be
    // sorted after it is let go.
    std::vector<ClientRow> clientRows() const;
    // Frames taken from clients and carried on, and frames sent to clients
    // (one per client a frame went to), since the start.
    uint64_t framesFromClients() const { return framesIn; }
    uint64_t framesToClients() const { return framesOut; }

  private:
    struct Client {
        TunnelTime lastHeard;
        TunnelTime lastPinged;
        TokenBucket broadcasts;
        // Sent something besides registrations: a UDP source that was
        // forged (and so never sees our answers) never is.
        bool proven = false;
        // Announced a server in SAP: a host, which others need.
        bool announced = false;
        // Has sent this node a frame, the last at lastToUs.
        bool talkedToUs = false;
        TunnelTime lastToUs{};
        uint64_t framesRelayed = 0;
        uint64_t broadcastsDropped = 0;
    };
    using ClientMap = std::map<UdpEndpoint, Client>;

    void registerClient(const UdpEndpoint& from, TunnelTime now, RouteResult& out);
    ClientMap::iterator admit(const UdpEndpoint& from, TunnelTime now, RouteResult& out);
    ClientMap::iterator takeBack(const UdpEndpoint& from, TunnelTime now, RouteResult& out);
    void noteService(const IpxHeader& header, const uint8_t* data, size_t size, Client& client,
                     TunnelTime now) const;
    bool makeRoomFor(const UdpEndpoint& from, TunnelTime now, RouteResult& out);
    ClientMap::iterator victimIn(ClientMap::iterator first, ClientMap::iterator last,
                                 TunnelTime now);
    bool broadcastAllowed(const IpxHeader& header, ClientMap::iterator client, TunnelTime now,
                          RouteResult& out);
    bool isOwnNode(const uint8_t node[6]) const;
    void relay(const IpxHeader& header, const UdpEndpoint* sender, RouteResult& out) const;
    void route(const IpxHeader& header, const UdpEndpoint* sender, RouteResult& out) const;

    ClientMap clients;
    uint8_t node[6] = {};
    bool bridged = false;
    HubLimits limits;
    uint64_t dropped = 0;
    uint64_t admissions = 0;
    uint64_t framesIn = 0;
    // Counted where a frame is routed, which is also done for the hub's own
    // frames (const): the count is a statistic, not routing state.
    mutable uint64_t framesOut = 0;
    uint64_t droppedSinceNotice = 0;
    NoteLimit droppedNotice{kNoticeInterval};
    uint64_t evictedSinceNotice = 0;
    NoteLimit evictedNotice{kNoticeInterval};
};
