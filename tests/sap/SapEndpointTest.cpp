/*
 * Checks SapEndpoint from both ends: datagrams handed straight to deliver() must come back item by
 * item from readPacket(), and items given to writePacket() must appear in the send queue as a
 * 30-byte header area followed by the SAP payload. The last two tests put the endpoint on a
 * running tunnel network, where pump() moves data between the socket and those queues; there
 * open() must return 0 before the pumping starts. Queue limits are tested by flooding, and the
 * checks only bracket the bounds.
 */
#include "sap/SapEndpoint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/ByteQueue.h"
#include "ipx/IpxSocket.h"
#include "sap/SapBytes.h"
#include "sap/SapTestNet.h"

namespace {

using namespace sapbytes;

const IpxAddress kQuerier = address(0x55, 0x4003, 0x01);
const IpxAddress kHost = address(0x0A, 0x9191);

bool deliver(SapEndpoint& endpoint, const Bytes& d) {
    return endpoint.deliver(d.data(), static_cast<int>(d.size()));
}

// A name that fills all 48 bytes has no terminator, so strnlen stops at the end of the field.
std::string nameOf(const SapPacket& item) {
    return std::string(reinterpret_cast<const char*>(item.serverName),
                       strnlen(reinterpret_cast<const char*>(item.serverName), kSapNameSize));
}

TEST(SapEndpointTest, QueryYieldsOneItemWithItsSender) {
    SapEndpoint endpoint;
    ASSERT_TRUE(deliver(endpoint, datagram(kQuerier, query(kSapGeneralQuery, 0x9191))));
    SapPacket item;
    ASSERT_TRUE(endpoint.readPacket(&item));
    EXPECT_EQ(item.operation, kSapGeneralQuery);
    EXPECT_EQ(item.serviceType, 0x9191);
    EXPECT_EQ(item.peer, kQuerier);
    EXPECT_FALSE(endpoint.readPacket(&item));
}

TEST(SapEndpointTest, ResponseYieldsOneItemPerEntryThenTheNextDatagram) {
    SapEndpoint endpoint;
    ASSERT_TRUE(deliver(
        endpoint, datagram(kHost, response(kSapNearestResponse,
                                           {entry(0x9191, "ZELB", kHost, 1),
                                            entry(0x0004, "FILES", address(0x0B, 0x451), 2),
                                            entry(0x0007, "PRINT", address(0x0C, 0x8060), 16)}))));
    // Queued before anything is read, so the endpoint has to step through three entries and then
    // find the start of this datagram by itself.
    ASSERT_TRUE(deliver(endpoint, datagram(kQuerier, query(kSapNearestQuery, 0x0004))));
    const char* names[] = {"ZELB", "FILES", "PRINT"};
    const uint16_t hops[] = {1, 2, 16};
    for (int i = 0; i < 3; ++i) {
        SapPacket item;
        ASSERT_TRUE(endpoint.readPacket(&item)) << i;
        EXPECT_EQ(item.operation, kSapNearestResponse) << i;
        // The peer is the sender of the datagram, not the server an entry describes: FILES has
        // another address, yet its peer is kHost.
        EXPECT_EQ(item.peer, kHost) << i;
        EXPECT_EQ(nameOf(item), names[i]);
        // PRINT has 16 hops, which SAP uses for a service that is no longer reachable. The
        // endpoint still hands it out, so the reader must judge it.
        EXPECT_EQ(item.hops, hops[i]);
    }
    SapPacket item;
    ASSERT_TRUE(endpoint.readPacket(&item));
    EXPECT_EQ(item.operation, kSapNearestQuery);
    EXPECT_EQ(item.serviceType, 0x0004);
    EXPECT_EQ(item.peer, kQuerier);
    EXPECT_FALSE(endpoint.readPacket(&item));
}

// Each bad datagram is followed by a good one, which must still be read.
TEST(SapEndpointTest, UnreadableDatagramsYieldNothingAndHoldNothingUp) {
    Bytes gsr = response(kSapGeneralResponse, {entry(0x9191, "ZELB", kHost, 1)});
    struct Case {
        const char* what;
        Bytes data;
    };
    Bytes truncatedHeader = datagram(kQuerier, query(kSapGeneralQuery, 0x9191));
    truncatedHeader.resize(20);
    // A readable datagram needs the 30-byte header, 2 bytes of operation, and then 2 for a query's
    // service type or 64 for a whole entry. gsr makes 96 bytes, so a claim of 30 + 66 + 64 = 160
    // exceeds what is held, while 31 is one short of header and operation.
    const Case cases[] = {
        {"truncated header", truncatedHeader},
        {"header only", datagram(kQuerier, {})},
        {"length claims more than held", datagram(kHost, gsr, 30 + 66 + 64)},
        {"length below header and operation", datagram(kHost, gsr, 31)},
        {"operation 5", datagram(kQuerier, query(5, 0x9191))},
        {"query without service type", datagram(kQuerier, Bytes{0x00, 0x01})},
        {"response with a partial entry", datagram(kHost, Bytes(gsr.begin(), gsr.end() - 1))},
    };
    for (const Case& c : cases) {
        SapEndpoint endpoint;
        EXPECT_FALSE(deliver(endpoint, c.data)) << c.what;
        // Goes to the same endpoint, so any remains of the refused datagram would spoil this read.
        ASSERT_TRUE(deliver(endpoint, datagram(kQuerier, query(kSapNearestQuery, 0x9191))));
        SapPacket item;
        ASSERT_TRUE(endpoint.readPacket(&item)) << c.what;
        EXPECT_EQ(item.operation, kSapNearestQuery) << c.what;
        EXPECT_EQ(item.serviceType, 0x9191) << c.what;
        EXPECT_FALSE(endpoint.readPacket(&item)) << c.what;
    }
}

// Bytes the IPX length does not count (link padding, a fragment of an entry)
// belong to no item and must not be taken for the next datagram's start.
TEST(SapEndpointTest, BytesBeyondTheLastWholeEntryAreSkipped) {
    SapEndpoint endpoint;
    Bytes padded = datagram(kQuerier, query(kSapGeneralQuery, 0x9191));
    // These two bytes spell a general response operation, so reading them as the start of a
    // datagram would show.
    padded.push_back(0x00);
    padded.push_back(0x02);
    ASSERT_TRUE(deliver(endpoint, padded));
    Bytes gsr = response(kSapGeneralResponse, {entry(0x9191, "ZELB", kHost, 1)});
    // After the operation there are now 64 + 40 = 104 bytes: one whole entry and a rest too short
    // for a second.
    gsr.insert(gsr.end(), 40, 0x02);
    ASSERT_TRUE(deliver(endpoint, datagram(kHost, gsr)));
    ASSERT_TRUE(deliver(endpoint, datagram(kQuerier, query(kSapNearestQuery, 0x1234))));
    const uint16_t expected[] = {kSapGeneralQuery, kSapGeneralResponse, kSapNearestQuery};
    for (uint16_t op : expected) {
        SapPacket item;
        ASSERT_TRUE(endpoint.readPacket(&item)) << op;
        EXPECT_EQ(item.operation, op);
    }
    SapPacket item;
    EXPECT_FALSE(endpoint.readPacket(&item));
}

TEST(SapEndpointTest, WrittenItemsQueueAsHeaderAreaAndPayload) {
    SapEndpoint endpoint;
    SapPacket gsr;
    gsr.operation = kSapGeneralResponse;
    gsr.serviceType = 0x9191;
    gsr.setServerName("VANT");
    gsr.serverAddress = address(0x01, 0x9191, 0x01);
    gsr.hops = 1;
    std::memset(gsr.peer.node, 0xFF, 6);
    ASSERT_TRUE(endpoint.writePacket(gsr));
    SapPacket nsq;
    nsq.operation = kSapNearestQuery;
    nsq.serviceType = 0x9191;
    std::memset(nsq.peer.node, 0xFF, 6);
    ASSERT_TRUE(endpoint.writePacket(nsq));

    const ByteQueue* queue = endpoint.sendQueueView();
    // A response takes 30 + 2 + 64 = 96 bytes and a query 30 + 2 + 2 = 34.
    ASSERT_EQ(queue->size(), 96 + 34);
    EXPECT_EQ(endpoint.pendingOutput(), 96 + 34);
    const uint8_t* first = queue->readPtr();
    // The length stored in the header area covers header and payload, so it also leads to the next
    // item: the second starts 96 bytes on.
    EXPECT_EQ(sapSendHeaderLength(first), 96);
    EXPECT_EQ(Bytes(first + 6, first + 16),
              (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(first + 30, first + 39),
              (Bytes{0x00, 0x02, 0x91, 0x91, 0x56, 0x41, 0x4E, 0x54, 0x00}));
    EXPECT_EQ(Bytes(first + 92, first + 96), (Bytes{0x91, 0x91, 0x00, 0x01}));
    const uint8_t* second = first + 96;
    EXPECT_EQ(sapSendHeaderLength(second), 34);
    EXPECT_EQ(Bytes(second + 30, second + 34), (Bytes{0x00, 0x03, 0x91, 0x91}));

    // An operation that cannot be encoded is refused and must leave the queue as it was.
    nsq.operation = 5;
    EXPECT_FALSE(endpoint.writePacket(nsq));
    EXPECT_EQ(queue->size(), 96 + 34);
}

// A socket that cannot send must not let answers pile up without end.
TEST(SapEndpointTest, SendQueueIsBounded) {
    SapEndpoint endpoint;
    SapPacket gsr;
    gsr.operation = kSapGeneralResponse;
    gsr.setServerName("VANT");
    int held = 0;
    // Without a bound this would queue 100000 * 96 = 9.6 million bytes. writePacket() returns true
    // for a dropped item too, so its result does not tell whether the item was queued.
    for (int i = 0; i < 100000; ++i) {
        ASSERT_TRUE(endpoint.writePacket(gsr)) << "a dropped item is still a sendable one";
        held = endpoint.pendingOutput();
    }
    EXPECT_GT(held, 100 * 96);
    EXPECT_LT(held, 1000 * 96);
    // A remainder would mean that an item was cut at the bound, and the item boundaries after it
    // would be lost.
    EXPECT_EQ(held % 96, 0) << "whole items only";
}

}  // namespace

namespace {

int readAll(SapEndpoint& endpoint) {
    int n = 0;
    SapPacket item;
    while (endpoint.readPacket(&item)) {
        ++n;
    }
    return n;
}

// A node that floods responses faster than they are read fills the receive
// queue only up to its bound; the rest wait in the socket and none is lost.
TEST(SapEndpointNetTest, ReceiveQueueStopsTakingAtItsBoundAndLosesNothing) {
    // Declared before the endpoint, so it is destroyed after it and the network outlives the
    // socket.
    SapTestNet net;
    SapEndpoint endpoint;
    ASSERT_EQ(endpoint.open(), 0);
    constexpr int kDatagrams = 60;
    for (int d = 0; d < kDatagrams; ++d) {
        Bytes r = {0x00, 0x02};
        // Seven entries make a datagram of 30 + 2 + 7 * 64 = 480 bytes, and 60 of them carry 420
        // items.
        for (int e = 0; e < 7; ++e) {
            Bytes one = entry(0x0004, "S" + std::to_string(d * 7 + e), kHost, 1);
            r.insert(r.end(), one.begin(), one.end());
        }
        net.broadcast(r);
    }
    // Pump far more often than there are datagrams, reading nothing.
    ASSERT_TRUE(eventually([&] {
        for (int i = 0; i < kDatagrams; ++i) {
            endpoint.pump();
        }
        return endpoint.ipxSocket()->poll() == 3;
    }));
    // Another 240 pumps would let an endpoint without a bound empty the socket, and the limit of
    // 210 items below would catch that.
    for (int i = 0; i < 4 * kDatagrams; ++i) {
        endpoint.pump();
    }
    int firstRead = readAll(endpoint);
    EXPECT_GT(firstRead, 0);
    EXPECT_LT(firstRead, kDatagrams * 7 / 2) << "the receive queue took in every datagram";
    int total = firstRead;
    // Each round drains the queue and so makes room for the next pump(). A lost item would keep
    // the total below 420 until the timeout.
    ASSERT_TRUE(eventually([&] {
        endpoint.pump();
        total += readAll(endpoint);
        return total == kDatagrams * 7;
    })) << total;
}

TEST(SapEndpointNetTest, PumpSendsToTheItemsPeerThenBroadcastsAgain) {
    SapTestNet net;
    SapEndpoint endpoint;
    ASSERT_EQ(endpoint.open(), 0);
    SapPacket toPeer;
    toPeer.operation = kSapNearestQuery;
    toPeer.serviceType = 0x1111;
    toPeer.peer = net.peer->address();
    ASSERT_TRUE(endpoint.writePacket(toPeer));
    SapPacket toAll;
    toAll.operation = kSapGeneralQuery;
    toAll.serviceType = 0x2222;
    std::memset(toAll.peer.node, 0xFF, 6);
    ASSERT_TRUE(endpoint.writePacket(toAll));
    for (int i = 0; i < 2; ++i) {
        endpoint.pump();
    }
    EXPECT_EQ(endpoint.pendingOutput(), 0);
    auto first = net.nextSap();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->payload, (Bytes{0x00, 0x03, 0x11, 0x11}));
    EXPECT_EQ(first->destination.sameHost(net.peer->address()), true);
    EXPECT_EQ(first->destination.socket, kSapSocket);
    EXPECT_EQ(first->source.socket, kSapSocket);
    auto second = net.nextSap();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->payload, (Bytes{0x00, 0x01, 0x22, 0x22}));
    EXPECT_EQ(second->destination.node[0], 0xFF);
    // The queued datagram's own peer was used, and then the broadcast again:
    // the socket sends a bare send to every node.
    const uint8_t raw[4] = {0x00, 0x01, 0x33, 0x33};
    ASSERT_EQ(endpoint.ipxSocket()->send(raw, 4), 4);
    auto third = net.nextSap();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->destination.node[0], 0xFF);
    EXPECT_EQ(third->destination.node[5], 0xFF);
}

}  // namespace
