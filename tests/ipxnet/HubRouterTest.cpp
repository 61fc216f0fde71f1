#include "ipxnet/HubRouter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLoopback = 0x7F000001;
const UdpEndpoint kA{kLoopback, 40001};
const UdpEndpoint kB{kLoopback, 40002};
// A client on another host. Its node differs from those of A and B in the IP part too, not just in
// the port.
const UdpEndpoint kC{0xC0000207, 213};
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The hub's node is its IP with port 0, which is why no client may register from port 0.
const uint8_t kHubNode[6] = {0x7F, 0, 0, 1, 0, 0};

IpxAddress nodeOf(const UdpEndpoint& endpoint, uint16_t socket) {
    IpxAddress address;
    TunnelFrame::nodeFromEndpoint(endpoint, address.node);
    address.socket = socket;
    return address;
}

IpxAddress addressWithNode(const uint8_t node[6], uint16_t socket) {
    IpxAddress address;
    std::memcpy(address.node, node, 6);
    address.socket = socket;
    return address;
}

// With the default payload the frame is 33 bytes and says so in its length field. Ping tests pass
// an empty payload to get a bare header.
Bytes frame(const IpxAddress& to, const IpxAddress& from, const Bytes& payload = {1, 2, 3}) {
    IpxHeader header;
    header.length = static_cast<uint16_t>(30 + payload.size());
    header.destination = to;
    header.source = from;
    Bytes out(30);
    TunnelFrame::encodeHeader(header, out.data());
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes replyBytes(const TunnelReply& reply) {
    return Bytes(reply.frame, reply.frame + 30);
}

// A hub on 127.0.0.1 with clients A, B (loopback) and C (elsewhere)
// registered at time zero.
class HubRouterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Clients register in the order A, B, C. The relayTo vectors are compared in that order as
        // well, so a change in how the hub orders its table shows up in several tests.
        for (const UdpEndpoint& client : {kA, kB, kC}) {
            RouteResult result;
            Bytes request(30);
            TunnelFrame::makeRegistrationRequest(request.data());
            hub.receive(client, request.data(), request.size(), t0, result);
        }
        ASSERT_EQ(hub.clientCount(), 3u);
    }

    RouteResult deliver(const UdpEndpoint& from, const Bytes& bytes, TunnelTime at = {}) {
        RouteResult result;
        // A zero time means "not given" and becomes t0, so a test cannot deliver at the clock's
        // zero itself.
        hub.receive(from, bytes.data(), bytes.size(), at == TunnelTime{} ? t0 : at, result);
        return result;
    }

    // Must differ from the clock's zero, which deliver() treats as a missing argument.
    TunnelTime t0 = TunnelTime{} + 1h;
    HubRouter hub{kLoopback};
};

TEST_F(HubRouterTest, RegistrationIsAnsweredWithTheClientsOwnAddressAgainAndAgain) {
    Bytes request(30);
    TunnelFrame::makeRegistrationRequest(request.data());
    for (int round = 0; round < 2; ++round) {
        RouteResult result = deliver(kA, request);
        ASSERT_EQ(result.replies.size(), 1u);
        EXPECT_EQ(result.replies[0].to, kA);
        // Destination: network 0, node 127.0.0.1:40001, socket 2; source:
        // network 1, the hub's node, socket 2.
        EXPECT_EQ(replyBytes(result.replies[0]),
                  (Bytes{0xFF, 0xFF, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x7F, 0x00, 0x00, 0x01, 0x9C, 0x41, 0x00, 0x02, 0x00, 0x00,
                         0x00, 0x01, 0x7F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02}));
        EXPECT_TRUE(result.relayTo.empty());
        EXPECT_TRUE(result.notices.empty()) << "already registered in SetUp";
    }
    EXPECT_EQ(hub.clientCount(), 3u);
    // One entry, so a frame for it goes out once, not once per registration.
    EXPECT_EQ(deliver(kB, frame(nodeOf(kA, 0x4000), nodeOf(kB, 0x4000))).relayTo,
              std::vector<UdpEndpoint>{kA});
}

TEST_F(HubRouterTest, RefusesRegistrationsThatCouldTakeTheHubsNode) {
    Bytes request(30);
    TunnelFrame::makeRegistrationRequest(request.data());
    EXPECT_TRUE(deliver(UdpEndpoint{kLoopback, 0}, request).replies.empty());
    EXPECT_TRUE(deliver(UdpEndpoint{0, 5000}, request).replies.empty());
    EXPECT_EQ(hub.clientCount(), 3u);
}

// One address floods registrations from ever-new ports: it holds at most
// its cap, replacing its own longest-silent client, and the host on
// another address is never pushed out.
TEST_F(HubRouterTest, OneAddressHoldsAtMostItsCapOfClients) {
    Bytes request(30);
    TunnelFrame::makeRegistrationRequest(request.data());
    const uint32_t flooder = 0x0A000001;
    for (uint16_t port = 1; port <= 10000; ++port) {
        deliver(UdpEndpoint{flooder, port}, request, t0 + std::chrono::milliseconds(port));
    }
    EXPECT_EQ(hub.clientCount(), 3u + HubLimits{}.clientsPerIp);
    EXPECT_TRUE(hub.isRegistered(kA) && hub.isRegistered(kB) && hub.isRegistered(kC));
    EXPECT_TRUE(hub.isRegistered(UdpEndpoint{flooder, 10000})) << "the newest is in";
    EXPECT_FALSE(hub.isRegistered(UdpEndpoint{flooder, 1})) << "the most silent made room";
}

// A table full of clients from many addresses (a flood with forged
// sources) still takes a restarting host: the longest-silent client that
// never sent a thing but its registration goes first; clients that talk
// stay.
TEST_F(HubRouterTest, AFullTableMakesRoomForANewcomerFromTheLongestSilent) {
    Bytes request(30);
    TunnelFrame::makeRegistrationRequest(request.data());
    // A and B have spoken (A long ago); C only registered.
    deliver(kA, frame(nodeOf(kB, 0x4000), nodeOf(kA, 0x4000)), t0 + 1s);
    deliver(kB, frame(nodeOf(kA, 0x4000), nodeOf(kB, 0x4000)), t0 + 5s);
    uint32_t ip = 0x0B000000;
    for (int i = 0; hub.clientCount() < HubRouter::kMaxClients; ++i) {
        deliver(UdpEndpoint{ip + static_cast<uint32_t>(i), 1000}, request, t0 + 10s);
    }
    auto result = [&](const UdpEndpoint& who, TunnelTime at) {
        RouteResult r;
        hub.receive(who, request.data(), request.size(), at, r);
        return r;
    };
    const UdpEndpoint host{0xC0A80001, 213};
    RouteResult joined = result(host, t0 + 20s);
    ASSERT_EQ(joined.replies.size(), 1u) << "the host is answered";
    // and announces itself, as a host does at once.
    deliver(host, frame(addressWithNode(kBroadcast, 0x452), nodeOf(host, 0x452)), t0 + 20s);
    EXPECT_EQ(hub.clientCount(), HubRouter::kMaxClients);
    EXPECT_TRUE(hub.isRegistered(host));
    EXPECT_FALSE(hub.isRegistered(kC)) << "silent since registering, and the first of those";
    ASSERT_EQ(joined.notices.size(), 2u);
    EXPECT_EQ(joined.notices[0],
              "IPX: Dropped 1 silent tunnel clients to make room, the last 192.0.2.7:213 for "
              "192.168.0.1:213");
    EXPECT_EQ(joined.warnings, std::vector<std::string>{joined.notices[0]})
        << "a warning too, the registration line not";
    // Every further newcomer pushes out one more silent one, quietly until
    // a minute has passed; the talking clients stay to the end.
    for (int i = 0; i < 2000; ++i) {
        RouteResult r = result(UdpEndpoint{0x0C000000 + static_cast<uint32_t>(i), 1}, t0 + 30s);
        EXPECT_EQ(r.notices.size(), 1u) << "only its own registration line";
        EXPECT_TRUE(r.warnings.empty());
    }
    EXPECT_TRUE(hub.isRegistered(kA) && hub.isRegistered(kB) && hub.isRegistered(host));
    RouteResult later = result(UdpEndpoint{0x0D000000, 1}, t0 + 20s + 61s);
    ASSERT_EQ(later.notices.size(), 2u);
    EXPECT_EQ(later.notices[0].rfind("IPX: Dropped 2001 silent tunnel clients", 0), 0u)
        << later.notices[0];
    EXPECT_EQ(later.warnings, std::vector<std::string>{later.notices[0]});
}

// A client's broadcasts beyond its bucket go to nobody and are counted,
// with one notice a minute; its unicasts and the other clients' broadcasts
// are not held back.
TEST_F(HubRouterTest, BroadcastsBeyondAClientsRateAreDroppedAndCounted) {
    HubLimits limits;
    limits.broadcastsPerSecond = 100;
    limits.broadcastBurst = 10;
    HubRouter limited{kLoopback, limits};
    Bytes request(30);
    TunnelFrame::makeRegistrationRequest(request.data());
    for (const UdpEndpoint& client : {kA, kB, kC}) {
        RouteResult r;
        limited.receive(client, request.data(), request.size(), t0, r);
    }
    auto send = [&](const UdpEndpoint& from, const IpxAddress& to, TunnelTime at) {
        Bytes bytes = frame(to, nodeOf(from, 0x4000));
        RouteResult r;
        limited.receive(from, bytes.data(), bytes.size(), at, r);
        return r;
    };
    IpxAddress everyone = addressWithNode(kBroadcast, 0x4000);
    int relayed = 0;
    std::vector<std::string> notices;
    std::vector<std::string> warnings;
    for (int i = 0; i < 1000; ++i) {
        RouteResult r = send(kA, everyone, t0);
        relayed += r.relayTo.empty() ? 0 : 1;
        EXPECT_EQ(!r.relayTo.empty(), r.deliverLocal) << "this node is held back too";
        notices.insert(notices.end(), r.notices.begin(), r.notices.end());
        warnings.insert(warnings.end(), r.warnings.begin(), r.warnings.end());
    }
    EXPECT_EQ(relayed, 10) << "the burst";
    EXPECT_EQ(limited.droppedBroadcasts(), 990u);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              "IPX: Dropped 1 broadcasts over the limit of 100 a second, the last from tunnel "
              "client 127.0.0.1:40001");
    EXPECT_EQ(warnings, notices) << "for the log as well";
    EXPECT_EQ(send(kA, nodeOf(kB, 0x4000), t0).relayTo.size(), 1u) << "unicasts pass";
    EXPECT_EQ(send(kB, everyone, t0).relayTo.size(), 2u) << "others have buckets of their own";
    // 100 ms later ten more tokens have come in.
    relayed = 0;
    for (int i = 0; i < 20; ++i) {
        relayed += send(kA, everyone, t0 + 100ms).relayTo.empty() ? 0 : 1;
    }
    EXPECT_EQ(relayed, 10);
    RouteResult minute = send(kA, everyone, t0 + 61s + 100ms);
    EXPECT_TRUE(minute.notices.empty()) << "a fresh bucket: the broadcast goes";
    for (int i = 0; i < 10; ++i) {
        minute = send(kA, everyone, t0 + 61s + 100ms);
    }
    ASSERT_EQ(minute.notices.size(), 1u);
    EXPECT_EQ(minute.notices[0].rfind("IPX: Dropped 1000 broadcasts", 0), 0u) << minute.notices[0];
}

// What the status shows of each client: the frames of its that the hub
// carried on, the broadcasts of its that were dropped, when it was last
// heard; and in all, frames taken from clients and sent to them.
TEST_F(HubRouterTest, CountsEachClientsFramesAndDroppedBroadcasts) {
    HubLimits limits;
    limits.broadcastsPerSecond = 100;
    limits.broadcastBurst = 10;
    HubRouter limited{kLoopback, limits};
    Bytes request(30);
    TunnelFrame::makeRegistrationRequest(request.data());
    for (const UdpEndpoint& client : {kA, kB, kC}) {
        RouteResult r;
        limited.receive(client, request.data(), request.size(), t0, r);
    }
    auto send = [&](const UdpEndpoint& from, const IpxAddress& to, TunnelTime at) {
        Bytes bytes = frame(to, nodeOf(from, 0x4000));
        RouteResult r;
        limited.receive(from, bytes.data(), bytes.size(), at, r);
    };
    IpxAddress everyone = addressWithNode(kBroadcast, 0x4000);
    for (int i = 0; i < 25; ++i) {
        send(kA, everyone, t0);
    }
    for (int i = 0; i < 3; ++i) {
        send(kB, nodeOf(kC, 0x4000), t0 + 2s);
    }
    // A frame that poses as another node is no frame of its sender's.
    Bytes spoofed = frame(nodeOf(kC, 0x4000), nodeOf(kA, 0x4000));
    RouteResult r;
    limited.receive(kB, spoofed.data(), spoofed.size(), t0 + 3s, r);
    IpxHeader ownBroadcast;
    ownBroadcast.destination = everyone;
    ownBroadcast.source = addressWithNode(kHubNode, 0x4000);
    RouteResult own;
    limited.sendOwn(ownBroadcast, own);

    std::vector<HubRouter::ClientRow> rows = limited.clientRows();
    ASSERT_EQ(rows.size(), 3u);
    auto rowOf = [&](const UdpEndpoint& e) {
        for (const HubRouter::ClientRow& row : rows) {
            if (row.endpoint == e) {
                return row;
            }
        }
        return HubRouter::ClientRow{};
    };
    EXPECT_EQ(rowOf(kA).framesRelayed, 10u);
    EXPECT_EQ(rowOf(kA).broadcastsDropped, 15u);
    EXPECT_EQ(rowOf(kA).lastHeard, t0);
    EXPECT_EQ(rowOf(kB).framesRelayed, 3u);
    EXPECT_EQ(rowOf(kB).broadcastsDropped, 0u);
    EXPECT_EQ(rowOf(kB).lastHeard, t0 + 2s);
    EXPECT_EQ(rowOf(kC).framesRelayed, 0u);
    EXPECT_EQ(limited.framesFromClients(), 13u);
    // A's ten broadcasts to two others each, B's three unicasts, and the
    // hub's own broadcast to all three.
    EXPECT_EQ(limited.framesToClients(), 10u * 2 + 3 + 3);
    EXPECT_EQ(limited.droppedBroadcasts(), 15u);
}

TEST_F(HubRouterTest, RoutesEachDestinationOnce) {
    struct Case {
        const char* what;
        IpxAddress to;
        std::vector<UdpEndpoint> relayTo;
        bool local;
    } cases[] = {
        {"unicast to another client", nodeOf(kB, 0x4000), {kB}, false},
        {"unicast to a client elsewhere", nodeOf(kC, 0x4000), {kC}, false},
        {"broadcast: every other client and this node",
         addressWithNode(kBroadcast, 0x452),
         {kB, kC},
         true},
        {"this node", addressWithNode(kHubNode, 0x452), {}, true},
        {"an unknown node", nodeOf(UdpEndpoint{kLoopback, 9}, 0x452), {}, false},
    };
    for (const Case& c : cases) {
        // A sends in each case, so the broadcast must list B and C but not A. The unknown node is
        // neither relayed nor delivered, and no error goes back to the sender.
        RouteResult result = deliver(kA, frame(c.to, nodeOf(kA, 0x4001)));
        EXPECT_EQ(result.relayTo, c.relayTo) << c.what;
        EXPECT_EQ(result.deliverLocal, c.local) << c.what;
        EXPECT_TRUE(result.replies.empty()) << c.what;
    }
}

TEST_F(HubRouterTest, DropsSpoofedUnknownAndMalformedFrames) {
    IpxAddress zelbPosingAsB = nodeOf(kB, 0x4001);
    IpxAddress otherNetwork = nodeOf(kA, 0x4001);
    // Clients are assigned network 0, so network 1 in the source does not match even though the
    // node is A's.
    otherNetwork.network[3] = 1;
    Bytes good = frame(addressWithNode(kBroadcast, 0x452), nodeOf(kA, 0x4001));
    // 34 bytes arrive while the length field says 33. The opposite case below leaves 33 bytes and
    // raises the field to 34; only the low byte needs changing, as nothing carries.
    Bytes longer = good;
    longer.push_back(0);
    Bytes lengthTooBig = good;
    lengthTooBig[3] += 1;
    struct Case {
        const char* what;
        UdpEndpoint from;
        Bytes bytes;
    } cases[] = {
        {"source node of another client", kA,
         frame(addressWithNode(kBroadcast, 0x452), zelbPosingAsB)},
        {"source network not the assigned one", kA,
         frame(addressWithNode(kBroadcast, 0x452), otherNetwork)},
        {"sender never registered", UdpEndpoint{kLoopback, 50000}, good},
        {"right node from the wrong UDP port", UdpEndpoint{kLoopback, 40009}, good},
        {"shorter than a header", kA, Bytes(good.begin(), good.begin() + 29)},
        {"more bytes than the length says", kA, longer},
        {"length says more than arrived", kA, lengthTooBig},
    };
    for (const Case& c : cases) {
        RouteResult result = deliver(c.from, c.bytes);
        EXPECT_TRUE(result.relayTo.empty()) << c.what;
        EXPECT_FALSE(result.deliverLocal) << c.what;
        EXPECT_TRUE(result.replies.empty()) << c.what;
    }
    // The control: the bad frames differ from this one in a single respect, so their silence comes
    // from that difference and not from a fault in the common part. The 2 are B and C.
    RouteResult result = deliver(kA, good);
    EXPECT_EQ(result.relayTo.size(), 2u) << "the same frame, honest, goes through";
}

TEST_F(HubRouterTest, AClientsPingIsRelayedAndAnsweredByThisNode) {
    IpxAddress from = nodeOf(kA, 0);
    RouteResult result = deliver(kA, frame(addressWithNode(kBroadcast, 2), from, {}));
    EXPECT_EQ(result.relayTo, (std::vector<UdpEndpoint>{kB, kC}));
    EXPECT_FALSE(result.deliverLocal) << "tunnel control is not for the sockets";
    ASSERT_EQ(result.replies.size(), 1u);
    EXPECT_EQ(result.replies[0].to, kA);
    // The reply goes to A's node on socket 2, from the hub's node on socket 0. Its source network
    // is 0, whereas a registration answer has 1, so a client can tell the two apart.
    EXPECT_EQ(replyBytes(result.replies[0]),
              (Bytes{0xFF, 0xFF, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x7F, 0x00, 0x00, 0x01, 0x9C, 0x41, 0x00, 0x02, 0x00, 0x00,
                     0x00, 0x00, 0x7F, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(HubRouterTest, PingsIdleClientsEveryFewSecondsAndForgetsSilentOnes) {
    Bytes ping(30);
    TunnelFrame::makePing(ping.data());
    // Runs one sweep and lists who was pinged, checking the ping's bytes on the way. A sweep
    // changes state: it records the ping, so calling this twice for the same time need not give
    // the same list.
    auto pingsAt = [&](TunnelTime at) {
        RouteResult result;
        hub.sweep(at, result);
        std::vector<UdpEndpoint> to;
        for (const TunnelReply& reply : result.replies) {
            EXPECT_EQ(replyBytes(reply), ping);
            to.push_back(reply.to);
        }
        return to;
    };
    EXPECT_TRUE(pingsAt(t0 + 4s).empty());
    // B is heard from at 3 s, so it is not idle until 8 s.
    deliver(kB, frame(nodeOf(kA, 0x4000), nodeOf(kB, 0x4000)), t0 + 3s);
    // A and C were last heard at t0 and have been idle for 5 s; B, heard at 3 s, has been idle for
    // only 2 s.
    EXPECT_EQ(pingsAt(t0 + 5s), (std::vector<UdpEndpoint>{kA, kC}));
    EXPECT_TRUE(pingsAt(t0 + 6s).empty()) << "no second ping before the period is over";
    // B's 5 s run from when it was heard: 3 + 5 = 8. A and C were pinged at 5 s, so their next
    // ping is due at 10 s, as the following line expects.
    EXPECT_EQ(pingsAt(t0 + 8s), (std::vector<UdpEndpoint>{kB}));
    EXPECT_EQ(pingsAt(t0 + 10s), (std::vector<UdpEndpoint>{kA, kC}));

    // A answers every ping; B and C stay silent and are forgotten.
    IpxAddress pingNode = addressWithNode(TunnelFrame::kPingNode, 2);
    // Steps of 5 s from 10 s to 655 s. By then B has been silent for 652 s and C for 655 s, so the
    // test shows that both are dropped within that time but does not pin down the exact limit.
    for (auto at = t0 + 10s; at < t0 + 11min; at += 5s) {
        RouteResult answer = deliver(kA, frame(pingNode, nodeOf(kA, 0), {}), at);
        // An answer to the hub's ping only proves that A is alive. It must not be relayed,
        // delivered or answered, or pings would set off more traffic.
        EXPECT_TRUE(answer.relayTo.empty() && !answer.deliverLocal && answer.replies.empty());
        RouteResult result;
        hub.sweep(at, result);
    }
    EXPECT_EQ(hub.clientCount(), 1u);
    // A is still known and its source is valid, so the empty relay list is due to B's missing
    // entry.
    RouteResult result = deliver(kA, frame(nodeOf(kB, 0x4000), nodeOf(kA, 0x4000)), t0 + 11min);
    EXPECT_TRUE(result.relayTo.empty()) << "a forgotten client gets nothing";
}

// The network thread sleeps until nextDue(): the first ping, then each next
// one a period on, and none at all without clients.
TEST_F(HubRouterTest, NextDueIsTheNextPingOrForgetting) {
    EXPECT_EQ(hub.nextDue(), t0 + HubRouter::kPingIdle);
    deliver(kB, frame(nodeOf(kA, 0x4000), nodeOf(kB, 0x4000)), t0 + 3s);
    EXPECT_EQ(hub.nextDue(), t0 + HubRouter::kPingIdle) << "A and C are still due first";
    RouteResult result;
    hub.sweep(t0 + HubRouter::kPingIdle, result);
    EXPECT_EQ(result.replies.size(), 2u);
    EXPECT_EQ(hub.nextDue(), t0 + 3s + HubRouter::kPingIdle) << "B's turn";
    HubRouter empty{kLoopback};
    EXPECT_EQ(empty.nextDue(), Clock::kNever);
}

TEST_F(HubRouterTest, ThisNodesOwnFramesGoToClientsButBroadcastsNotBackToItself) {
    // sendOwn() gets a header and no sender endpoint. The source is the hub's own node, so there
    // is no client to leave out of a broadcast.
    auto route = [&](const IpxAddress& to) {
        IpxHeader header;
        header.destination = to;
        header.source = addressWithNode(kHubNode, 0x452);
        RouteResult result;
        hub.sendOwn(header, result);
        return result;
    };
    RouteResult broadcast = route(addressWithNode(kBroadcast, 0x452));
    EXPECT_EQ(broadcast.relayTo, (std::vector<UdpEndpoint>{kA, kB, kC}));
    // The hub is the sender here, so handing the broadcast to its own sockets would be an echo.
    EXPECT_FALSE(broadcast.deliverLocal);
    EXPECT_EQ(route(nodeOf(kC, 0x4000)).relayTo, (std::vector<UdpEndpoint>{kC}));
    // A packet addressed to the hub itself is delivered locally without passing through the
    // tunnel.
    EXPECT_TRUE(route(addressWithNode(kHubNode, 0x4000)).deliverLocal);
    EXPECT_TRUE(route(nodeOf(UdpEndpoint{kLoopback, 1}, 0x4000)).relayTo.empty());
}

// A SAP announcement of one server at `hops` (16: going down).
Bytes sapAnnouncement(uint16_t hops) {
    Bytes payload{0x00, 0x02, 0x91, 0x91};
    payload.resize(2 + 64);
    payload[64] = static_cast<uint8_t>(hops >> 8);
    payload[65] = static_cast<uint8_t>(hops);
    return payload;
}

Bytes registration() {
    Bytes request(30);
    TunnelFrame::makeRegistrationRequest(request.data());
    return request;
}

// A hub that restarted knows none of its old clients; a DOSBox client never
// registers again and goes on with the node it was given. Its frames carry
// the very node this hub gives its UDP address, and that is enough.
TEST(HubRouterRestartTest, TakesBackAnOldClientByTheNodeItsAddressWouldGet) {
    const TunnelTime t0 = TunnelTime{} + 1h;
    HubRouter hub{kLoopback};
    auto deliver = [&](const UdpEndpoint& from, const Bytes& bytes, TunnelTime at) {
        RouteResult result;
        hub.receive(from, bytes.data(), bytes.size(), at, result);
        return result;
    };
    // The DOSBox client's `ipxnet ping`: a broadcast from its own node.
    RouteResult ping = deliver(kA, frame(addressWithNode(kBroadcast, 2), nodeOf(kA, 0), {}), t0);
    EXPECT_TRUE(hub.isRegistered(kA));
    ASSERT_EQ(ping.replies.size(), 1u) << "the hub answers the ping at once";
    EXPECT_EQ(ping.replies[0].to, kA);
    EXPECT_EQ(ping.notices,
              std::vector<std::string>{"IPX: Tunnel client 127.0.0.1:40001 taken back "
                                       "unregistered, by the node this hub gives it"});
    // The host, taken back by its SAP announcement, then hears A's frames.
    deliver(kC, frame(addressWithNode(kBroadcast, 0x452), nodeOf(kC, 0x452), sapAnnouncement(1)),
            t0);
    RouteResult toHost = deliver(kA, frame(nodeOf(kC, 0x4000), nodeOf(kA, 0x4000)), t0);
    EXPECT_EQ(toHost.relayTo, std::vector<UdpEndpoint>{kC});
    EXPECT_TRUE(toHost.notices.empty()) << "told once, when taken back";

    // Nothing else vouches for an unknown sender: a node of another
    // address, another network, or an address no client may have.
    const UdpEndpoint stranger{kLoopback, 50000};
    IpxAddress otherNetwork = nodeOf(stranger, 0x4000);
    otherNetwork.network[3] = 1;
    struct Case {
        const char* what;
        UdpEndpoint from;
        IpxAddress source;
    } refused[] = {
        {"the node of a client it knows", stranger, nodeOf(kA, 0x4000)},
        {"the node of an address it does not know", stranger, nodeOf(kB, 0x4000)},
        {"its own node on another network", stranger, otherNetwork},
        {"UDP port 0, the hub's own node", UdpEndpoint{kLoopback, 0},
         nodeOf(UdpEndpoint{kLoopback, 0}, 0x4000)},
        {"IP address 0", UdpEndpoint{0, 5000}, nodeOf(UdpEndpoint{0, 5000}, 0x4000)},
    };
    for (const Case& c : refused) {
        RouteResult result = deliver(c.from, frame(nodeOf(kC, 0x4000), c.source), t0);
        EXPECT_TRUE(result.relayTo.empty()) << c.what;
        EXPECT_TRUE(result.notices.empty()) << c.what;
        EXPECT_FALSE(hub.isRegistered(c.from)) << c.what;
    }
    EXPECT_EQ(hub.clientCount(), 2u);
}

// Taken-back clients count against their address's cap like registered
// ones, and make room the same way.
TEST(HubRouterRestartTest, TakenBackClientsCountAgainstTheAddressCap) {
    const TunnelTime t0 = TunnelTime{} + 1h;
    HubLimits limits;
    limits.clientsPerIp = 2;
    HubRouter hub{kLoopback, limits};
    for (uint16_t port = 1; port <= 3; ++port) {
        const UdpEndpoint from{0x0A000001, port};
        Bytes bytes = frame(nodeOf(kC, 0x4000), nodeOf(from, 0x4000));
        RouteResult result;
        hub.receive(from, bytes.data(), bytes.size(), t0 + std::chrono::seconds(port), result);
    }
    EXPECT_EQ(hub.clientCount(), 2u);
    EXPECT_FALSE(hub.isRegistered(UdpEndpoint{0x0A000001, 1})) << "the longest-silent made room";
    EXPECT_TRUE(hub.isRegistered(UdpEndpoint{0x0A000001, 3}));
}

// At an address's cap the newcomer takes the place of its longest-silent
// client, unless that one serves: a host that announced a server, or a node
// holding a circuit with this one. A server going down is no longer one.
TEST(HubRouterEvictionTest, AtAnAddressCapThoseWhoServeGoLast) {
    const TunnelTime t0 = TunnelTime{} + 1h;
    const uint32_t ip = 0x0A000001;
    struct Case {
        const char* what;
        Bytes payload;
        uint16_t socket;
        bool toHub;
        bool kept;
    } cases[] = {
        {"announced a server", sapAnnouncement(1), 0x452, false, true},
        {"talks to this node", {1, 2, 3}, 0x4000, true, true},
        {"announced its server down", sapAnnouncement(16), 0x452, false, false},
        {"SAP query, no server", {0x00, 0x03, 0x91, 0x91}, 0x452, false, false},
        {"only broadcasts", {1, 2, 3}, 0x4000, false, false},
    };
    for (const Case& c : cases) {
        HubLimits limits;
        limits.clientsPerIp = 3;
        HubRouter hub{kLoopback, limits};
        auto send = [&](uint16_t port, const Bytes& payload, uint16_t socket, bool toHub,
                        TunnelTime at) {
            const UdpEndpoint from{ip, port};
            IpxAddress to =
                toHub ? addressWithNode(kHubNode, socket) : addressWithNode(kBroadcast, socket);
            Bytes bytes = frame(to, nodeOf(from, socket), payload);
            Bytes request = registration();
            RouteResult result;
            hub.receive(from, request.data(), request.size(), at, result);
            hub.receive(from, bytes.data(), bytes.size(), at, result);
        };
        send(1, c.payload, c.socket, c.toHub, t0);
        send(2, {9}, 0x4000, false, t0 + 5s);
        send(3, {9}, 0x4000, false, t0 + 6s);
        Bytes request = registration();
        RouteResult result;
        hub.receive(UdpEndpoint{ip, 4}, request.data(), request.size(), t0 + 10s, result);
        EXPECT_TRUE(hub.isRegistered(UdpEndpoint{ip, 4})) << c.what;
        EXPECT_EQ(hub.isRegistered(UdpEndpoint{ip, 1}), c.kept) << c.what;
        EXPECT_NE(hub.isRegistered(UdpEndpoint{ip, 2}), c.kept) << c.what;
        EXPECT_TRUE(hub.isRegistered(UdpEndpoint{ip, 3})) << c.what;
    }
}

// A full table of clients on 16 addresses, each talking every second, with
// a newcomer every 2 s: the room comes from the address that holds the
// most, its longest-silent; the quiet host, a quiet client alone on its
// address and a node holding a circuit with this one all stay.
TEST(HubRouterEvictionTest, AChatteringCrowdMakesRoomFromItsOwnRanks) {
    const TunnelTime t0 = TunnelTime{} + 1h;
    HubLimits limits;
    limits.clientsPerIp = 200;
    HubRouter hub{kLoopback, limits};
    auto send = [&](const UdpEndpoint& from, const IpxAddress& to, const Bytes& payload,
                    TunnelTime at) {
        Bytes bytes = frame(to, nodeOf(from, to.socket), payload);
        Bytes request = registration();
        RouteResult result;
        if (!hub.isRegistered(from)) {
            hub.receive(from, request.data(), request.size(), at, result);
        }
        hub.receive(from, bytes.data(), bytes.size(), at, result);
    };
    const IpxAddress everyone = addressWithNode(kBroadcast, 0x4000);
    const IpxAddress thisNode = addressWithNode(kHubNode, 0x4000);
    const UdpEndpoint host{0xC0A80001, 213};
    const UdpEndpoint lone{0xC0A80002, 213};
    const UdpEndpoint caller{0x0A000001, 60000};  // a gateway on a crowd address
    send(host, addressWithNode(kBroadcast, 0x452), sapAnnouncement(1), t0);
    send(lone, everyone, {1}, t0);
    send(caller, thisNode, {1}, t0);
    // 10.0.0.16 holds the most; the others share the rest.
    auto crowd = [](int i) {
        return UdpEndpoint{0x0A000001 + static_cast<uint32_t>(i % 16), static_cast<uint16_t>(i)};
    };
    const UdpEndpoint busiest{0x0A000010, 1};
    send(busiest, everyone, {1}, t0 + 1s);
    for (int i = 0; hub.clientCount() < HubRouter::kMaxClients; ++i) {
        int n = i < 100 ? 15 + 16 * i : 100 + i;  // 100 on 10.0.0.16 first
        send(crowd(n), everyone, {1}, t0 + 2s);
    }
    const UdpEndpoint first{0x0A000002, 50000};
    send(first, everyone, {1}, t0 + 3s);
    EXPECT_FALSE(hub.isRegistered(busiest)) << "the longest-silent of the busiest address";
    EXPECT_TRUE(hub.isRegistered(first));

    for (int round = 0; round < 300; ++round) {
        TunnelTime now = t0 + 4s + std::chrono::seconds(2 * round);
        send(caller, thisNode, {1}, now);
        send(UdpEndpoint{0x0A000001 + static_cast<uint32_t>(round % 16),
                         static_cast<uint16_t>(40000 + round)},
             everyone, {1}, now);
        EXPECT_EQ(hub.clientCount(), HubRouter::kMaxClients);
    }
    EXPECT_TRUE(hub.isRegistered(host)) << "announced a server";
    EXPECT_TRUE(hub.isRegistered(lone)) << "the only client of its address";
    EXPECT_TRUE(hub.isRegistered(caller)) << "holds a circuit with this node";
}

}  // namespace
