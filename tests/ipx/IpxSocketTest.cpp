/*
 * Tests the socket layer over a real hub on the loopback interface, with a tunnel peer standing in
 * for a remote node. Sockets belong to the process's network, so the hub has to run before one is
 * opened, and a socket that outlives it fails from then on. The peer shows what a send puts on the
 * wire and supplies what a receive gets. Delivery takes time, so tests wait for a socket to become
 * readable, and where something must not arrive they send a marker after it and read that instead.
 * Receiving does not block: 0 means nothing is queued and -1 is a failure.
 */
#include "ipx/IpxSocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ipxnet/ProcessNetwork.h"
#include "support/Eventually.h"
#include "support/TestHub.h"
#include "support/TunnelPeer.h"

namespace {

using namespace std::chrono_literals;

const uint8_t kThisNetwork[4] = {0, 0, 0, 0};
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The hub's own node when bound to 127.0.0.1: its address with port 0.
const uint8_t kHubNode[6] = {0x7F, 0, 0, 1, 0, 0};

std::vector<uint8_t> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// A hub on a free loopback port as this process's network, and one
// registered tunnel peer playing a remote node.
class IpxSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        hubPort = startTestHub(error);
        ASSERT_NE(hubPort, 0) << error;
        peer = std::make_unique<TunnelPeer>(hubPort);
        ASSERT_TRUE(peer->registerWithHub());
    }
    void TearDown() override {
        peer.reset();
        ProcessNetwork::stop();
    }

    // The peer is one node that answers for whichever socket number a test picks, so the number is
    // an argument here.
    void aimAtPeer(IpxSocket& socket, uint16_t peerSocket) {
        IpxAddress to = peer->address(peerSocket);
        socket.setPeer(to.network, to.node, to.socket);
    }

    uint16_t hubPort = 0;
    std::unique_ptr<TunnelPeer> peer;
};

TEST_F(IpxSocketTest, DynamicSocketsGetDistinctNumbersInTheDynamicRange) {
    IpxSocket first, second;
    ASSERT_EQ(first.open(0), 0);
    ASSERT_EQ(second.open(0), 0);
    aimAtPeer(first, 0x5000);
    aimAtPeer(second, 0x5000);
    // The number given to a dynamic socket is learned from the source address of what it sends,
    // which is why both have to send something first.
    ASSERT_EQ(first.send(bytes("a").data(), 1), 1);
    ASSERT_EQ(second.send(bytes("b").data(), 1), 1);
    auto a = peer->receiveFor(0x5000);
    auto b = peer->receiveFor(0x5000);
    ASSERT_TRUE(a && b);
    // Either datagram may be read first; the checks treat the two sources alike.
    EXPECT_NE(a->source.socket, b->source.socket);
    for (uint16_t number : {a->source.socket, b->source.socket}) {
        EXPECT_GE(number, 0x4000);
        EXPECT_LE(number, 0x7FFF);
    }
}

TEST_F(IpxSocketTest, FixedNumbersMayBeSharedButDynamicOnesAvoidThem) {
    IpxSocket fixedA, fixedB, dynamic;
    // 0x4000 is the lowest number of the dynamic range, so the dynamic open below has to step
    // round a number already taken.
    ASSERT_EQ(fixedA.open(0x4000), 0);
    ASSERT_EQ(fixedB.open(0x4000), 0) << "a fixed number is opened with address reuse";
    ASSERT_EQ(dynamic.open(0), 0);
    aimAtPeer(dynamic, 0x5000);
    ASSERT_EQ(dynamic.send(bytes("x").data(), 1), 1);
    auto packet = peer->receiveFor(0x5000);
    ASSERT_TRUE(packet);
    EXPECT_NE(packet->source.socket, 0x4000);

    // Both holders of the shared number get the datagram.
    peer->sendTo(ipxAddress({0x7F, 0, 0, 1, 0, 0}, 0x4000), 0x5000, bytes("both"));
    uint8_t buffer[64];
    for (IpxSocket* socket : {&fixedA, &fixedB}) {
        ASSERT_TRUE(waitReadable(*socket));
        EXPECT_EQ(socket->receive(buffer, sizeof buffer, nullptr), 4);
    }
}

TEST_F(IpxSocketTest, SendPutsPeerAndOwnAddressOnTheWire) {
    IpxSocket socket;
    ASSERT_EQ(socket.open(0x452), 0);
    aimAtPeer(socket, 0x452);
    ASSERT_EQ(socket.send(bytes("hello").data(), 5), 5);
    auto raw = peer->receiveRaw();
    ASSERT_TRUE(raw);
    // 30 bytes of header and 5 of text make 35, which is the 0x23 in the length field.
    ASSERT_EQ(raw->size(), 35u);
    IpxAddress expected = peer->expectedAddress();
    const std::vector<uint8_t> header = {
        0xFF,
        0xFF,
        0x00,
        0x23,
        0x00,
        0x00,  // checksum, length
        0x00,
        0x00,
        0x00,
        0x00,  // to network
        expected.node[0],
        expected.node[1],
        expected.node[2],
        expected.node[3],
        expected.node[4],
        expected.node[5],
        0x04,
        0x52,  // node, socket
        0x00,
        0x00,
        0x00,
        0x00,
        0x7F,
        0x00,
        0x00,
        0x01,
        0x00,
        0x00,
        0x04,
        0x52,  // from
    };
    EXPECT_EQ(std::vector<uint8_t>(raw->begin(), raw->begin() + 30), header);
    EXPECT_EQ(std::string(raw->begin() + 30, raw->end()), "hello");
}

TEST_F(IpxSocketTest, BroadcastNeedsTheBroadcastOptionAndIsNotHeardByItsSender) {
    IpxSocket sender, listener;
    ASSERT_EQ(sender.open(0x452), 0);
    ASSERT_EQ(listener.open(0x452), 0);
    sender.setPeer(kThisNetwork, kBroadcast, 0x452);
    // The refusal comes from the missing option: the same send succeeds once broadcasts are
    // switched on.
    EXPECT_EQ(sender.send(bytes("sap").data(), 3), -1);
    ASSERT_EQ(sender.setBroadcast(true), 0);
    EXPECT_EQ(sender.send(bytes("sap").data(), 3), 3);
    auto packet = peer->receiveFor(0x452);
    ASSERT_TRUE(packet);
    EXPECT_TRUE(std::memcmp(packet->destination.node, kBroadcast, 6) == 0);

    // The node's own broadcast never comes back to any of its sockets; a
    // marker sent afterwards shows the network had time to deliver it.
    peer->sendTo(ipxAddress({0x7F, 0, 0, 1, 0, 0}, 0x452), 0x452, bytes("mark"));
    ASSERT_TRUE(waitReadable(listener));
    uint8_t buffer[64];
    EXPECT_EQ(listener.receive(buffer, sizeof buffer, nullptr), 4);
    EXPECT_EQ(std::string(buffer, buffer + 4), "mark");
    // The sender holds 0x452 too, so it gets the marker as well. Its first datagram has 4 bytes
    // and not the 3 of its own broadcast, and nothing follows it.
    EXPECT_EQ(sender.receive(buffer, sizeof buffer, nullptr), 4);
    EXPECT_EQ(sender.receive(buffer, sizeof buffer, nullptr), 0);
}

TEST_F(IpxSocketTest, PollReceiveAndTheHeaderOption) {
    IpxSocket socket;
    ASSERT_EQ(socket.open(0x452), 0);
    uint8_t buffer[64];
    // An open socket with an empty queue polls as 2; the lowest bit is added, giving 3, while a
    // datagram waits. A socket that is not open gives -1.
    EXPECT_EQ(socket.poll(), 2);
    EXPECT_EQ(socket.receive(buffer, sizeof buffer, nullptr), 0);

    peer->sendTo(ipxAddress({0x7F, 0, 0, 1, 0, 0}, 0x452), 0x1234, bytes("data"));
    ASSERT_TRUE(waitReadable(socket));
    EXPECT_EQ(socket.poll(), 3);
    IpxAddress sender;
    EXPECT_EQ(socket.receive(buffer, sizeof buffer, &sender), 4);
    EXPECT_EQ(std::string(buffer, buffer + 4), "data");
    // The source is the peer's node with the socket number it chose for this send, not the number
    // the datagram was sent to.
    EXPECT_EQ(sender, peer->address(0x1234));
    EXPECT_EQ(socket.poll(), 2);

    ASSERT_EQ(socket.setReceiveHeader(true), 0);
    peer->sendTo(ipxAddress({0x7F, 0, 0, 1, 0, 0}, 0x452), 0x1234, bytes("data"));
    ASSERT_TRUE(waitReadable(socket));
    // With the header option on, the 30 header bytes come first in the buffer and count in the
    // result, so 4 bytes of data give 34. The buffer must have room for both.
    ASSERT_EQ(socket.receive(buffer, sizeof buffer, nullptr), 34);
    EXPECT_EQ(buffer[2], 0x00);
    EXPECT_EQ(buffer[3], 34) << "length field big-endian, header included";
    // Bytes 16 and 17 hold the destination socket, 28 and 29 the source socket, both big-endian.
    EXPECT_EQ(buffer[16], 0x04);
    EXPECT_EQ(buffer[17], 0x52);
    EXPECT_EQ(buffer[28], 0x12);
    EXPECT_EQ(buffer[29], 0x34);
    EXPECT_EQ(std::string(buffer + 30, buffer + 34), "data");
}

TEST_F(IpxSocketTest, DatagramLargerThanTheBufferFailsAndIsDiscarded) {
    IpxSocket socket;
    ASSERT_EQ(socket.open(0x452), 0);
    peer->sendTo(ipxAddress({0x7F, 0, 0, 1, 0, 0}, 0x452), 0x452, bytes("0123456789"));
    ASSERT_TRUE(waitReadable(socket));
    uint8_t buffer[64];
    // Ten bytes do not fit into nine, and the call fails instead of cutting the datagram short. It
    // is also taken off the queue, so a retry with a larger buffer finds nothing.
    EXPECT_EQ(socket.receive(buffer, 9, nullptr), -1);
    EXPECT_EQ(socket.receive(buffer, sizeof buffer, nullptr), 0);
    EXPECT_EQ(socket.poll(), 2);
}

TEST_F(IpxSocketTest, ReceiveBroadcastOptionFiltersOnlyBroadcasts) {
    IpxSocket socket;
    ASSERT_EQ(socket.open(0x452), 0);
    ASSERT_EQ(socket.setReceiveBroadcast(false), 0);
    // The broadcast goes out first, so if the filter let it through it would be the first one
    // read. Both texts have 3 bytes, so the text has to be compared and not just the length.
    peer->sendTo(ipxAddress({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x452), 0x452, bytes("all"));
    peer->sendTo(ipxAddress({0x7F, 0, 0, 1, 0, 0}, 0x452), 0x452, bytes("you"));
    ASSERT_TRUE(waitReadable(socket));
    uint8_t buffer[64];
    ASSERT_EQ(socket.receive(buffer, sizeof buffer, nullptr), 3);
    EXPECT_EQ(std::string(buffer, buffer + 3), "you");
    EXPECT_EQ(socket.receive(buffer, sizeof buffer, nullptr), 0);
}

TEST_F(IpxSocketTest, ReceiveQueueIsBoundedAndDropsTheExcess) {
    IpxSocket flooded, marker;
    ASSERT_EQ(flooded.open(0x452), 0);
    ASSERT_EQ(marker.open(0x453), 0);
    for (int i = 0; i < 300; ++i) {
        peer->sendTo(ipxAddress({0x7F, 0, 0, 1, 0, 0}, 0x452), 0x452, bytes("x"));
        if (i % 50 == 49) {
            // Paced so the kernel's own UDP buffer is not what drops them.
            std::this_thread::sleep_for(5ms);
        }
    }
    peer->sendTo(ipxAddress({0x7F, 0, 0, 1, 0, 0}, 0x453), 0x452, bytes("end"));
    // The marker goes to a second socket because the flooded one has no room left to take it. It
    // was sent last, so its arrival shows that the flood has been dealt with.
    ASSERT_TRUE(waitReadable(marker, 5s));
    uint8_t buffer[16];
    int count = 0;
    while (flooded.receive(buffer, sizeof buffer, nullptr) > 0) {
        ++count;
    }
    // The queue holds 256 datagrams, so the other 44 of the 300 are lost without an error to the
    // reader.
    EXPECT_EQ(count, 256);
}

TEST_F(IpxSocketTest, SocketsOfOneNodeReachEachOther) {
    IpxSocket a, b;
    ASSERT_EQ(a.open(0), 0);
    ASSERT_EQ(b.open(0x4321), 0);
    uint8_t network[4], node[6];
    // A socket can find out its own node's address once it is open, and that address is a valid
    // peer: the datagram goes to another socket of the same process.
    a.getOwnAddress(network, node);
    EXPECT_EQ(std::vector<uint8_t>(node, node + 6), std::vector<uint8_t>(kHubNode, kHubNode + 6));
    EXPECT_EQ(std::vector<uint8_t>(network, network + 4), std::vector<uint8_t>(4, 0));
    a.setPeer(network, node, 0x4321);
    ASSERT_EQ(a.send(bytes("self").data(), 4), 4);
    ASSERT_TRUE(waitReadable(b));
    uint8_t buffer[16];
    IpxAddress sender;
    EXPECT_EQ(b.receive(buffer, sizeof buffer, &sender), 4);
    // Compares network and node and leaves out the socket number, since the sender's was assigned
    // dynamically and the 0 here would not match it.
    EXPECT_TRUE(sender.sameHost(IpxAddress{{0, 0, 0, 0}, {0x7F, 0, 0, 1, 0, 0}, 0}));
}

TEST_F(IpxSocketTest, OversizeSendIsRefused) {
    IpxSocket socket;
    ASSERT_EQ(socket.open(0), 0);
    aimAtPeer(socket, 0x5000);
    std::vector<uint8_t> big(1471);
    // With 30 bytes of header, 1471 would make a packet of 1501 bytes. The largest payload
    // accepted is 1470, for 1500 in total.
    EXPECT_EQ(socket.send(big.data(), static_cast<int>(big.size())), -1);
    EXPECT_EQ(socket.send(big.data(), 1470), 1470);
}

TEST(IpxSocketWithoutNetwork, FailsEverywhereAndReportsZeros) {
    // Runs without the fixture, so no hub is started; the stop makes sure that none is left from
    // elsewhere in the process.
    ProcessNetwork::stop();
    IpxSocket socket;
    EXPECT_EQ(socket.poll(), -1) << "never opened";
    EXPECT_EQ(socket.open(0), -1);
    EXPECT_EQ(socket.poll(), -1);
    uint8_t buffer[8];
    EXPECT_EQ(socket.receive(buffer, sizeof buffer, nullptr), -1);
    EXPECT_EQ(socket.send(buffer, 1), -1);
    EXPECT_NE(socket.setReceiveHeader(true), 0);
    // Both arrays start as ones, so the zeros expected below must have been written by the call,
    // even though the socket failed to open.
    uint8_t network[4] = {1, 1, 1, 1}, node[6] = {1, 1, 1, 1, 1, 1};
    socket.getOwnAddress(network, node);
    EXPECT_EQ(std::vector<uint8_t>(node, node + 6), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(std::vector<uint8_t>(network, network + 4), std::vector<uint8_t>(4, 0));
}

TEST_F(IpxSocketTest, SocketOutlivingItsNetworkOnlyFails) {
    IpxSocket socket;
    ASSERT_EQ(socket.open(0), 0);
    aimAtPeer(socket, 0x5000);
    // The network goes away while the socket is still open, as can happen when a process shuts
    // down.
    ProcessNetwork::stop();
    EXPECT_EQ(socket.send(bytes("late").data(), 4), -1);
    // Closing still reports success, so cleanup code need not know whether the network is running.
    EXPECT_EQ(socket.close(), 0);
    EXPECT_EQ(socket.poll(), -1);
}

}  // namespace
