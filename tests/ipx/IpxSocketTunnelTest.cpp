// The hub as tunnel peers see it: real UDP, bytes checked as they travel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ipx/IpxSocket.h"
#include "ipxnet/ProcessNetwork.h"
#include "support/Eventually.h"
#include "support/TestHub.h"
#include "support/TunnelPeer.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

const IpxAddress kHubSap = ipxAddress({0x7F, 0, 0, 1, 0, 0}, 0x452);
const IpxAddress kEveryoneSap = ipxAddress({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x452);

// The empty string stands for a receive that failed, found nothing or gave zero bytes, so a test
// that expects "" cannot tell these apart. Payloads have to fit in 256 bytes.
std::string take(IpxSocket& socket) {
    uint8_t buffer[256];
    int n = socket.receive(buffer, sizeof buffer, nullptr);
    return n > 0 ? std::string(buffer, buffer + n) : "";
}

// A hub on a free port as this process's network, its SAP socket open, and
// two registered peers.
class HubWire : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        // Returns the port the hub got, or 0 with the reason in error. A fatal failure here keeps
        // the test body from running, but TearDown still runs, with one and two possibly null,
        // which is why it leaves them alone.
        port = startTestHub(error);
        ASSERT_NE(port, 0) << error;
        ASSERT_EQ(sap.open(0x452), 0);
        one = std::make_unique<TunnelPeer>(port);
        two = std::make_unique<TunnelPeer>(port);
        ASSERT_TRUE(one->registerWithHub());
        ASSERT_TRUE(two->registerWithHub());
    }
    void TearDown() override {
        // The hub is the network of the whole process, so it has to be stopped before the next
        // test starts its own. The socket that uses it is closed first.
        sap.close();
        ProcessNetwork::stop();
    }

    uint16_t port = 0;
    IpxSocket sap;
    // Pointers, because a peer is built with the hub's port, which is known only once SetUp has
    // started the hub.
    std::unique_ptr<TunnelPeer> one, two;
};

TEST_F(HubWire, RegistrationAnswerByteForByte) {
    TunnelPeer peer(port);
    // A bare 30-byte IPX header: checksum FFFF, length 001E (30), both addresses zero except for
    // socket 2 at each end. The hub has to learn the peer's address from the UDP datagram, since
    // the frame does not carry it.
    Bytes request = {0xFF, 0xFF, 0x00, 0x1E, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                     0,    0x00, 0x02, 0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0x02};
    // The second round sends the same request from the same UDP port. A registered peer must get
    // the identical answer again, not silence or a new address.
    for (int round = 0; round < 2; ++round) {
        peer.sendRaw(request);
        auto answer = peer.receiveRaw();
        ASSERT_TRUE(answer);
        uint16_t p = peer.port();
        EXPECT_EQ(*answer, (Bytes{0xFF,
                                  0xFF,
                                  0x00,
                                  0x1E,
                                  0x00,
                                  0x00,
                                  0x00,
                                  0x00,
                                  0x00,
                                  0x00,
                                  0x7F,
                                  0x00,
                                  0x00,
                                  0x01,
                                  static_cast<uint8_t>(p >> 8),
                                  static_cast<uint8_t>(p),
                                  0x00,
                                  0x02,
                                  0x00,
                                  0x00,
                                  0x00,
                                  0x01,
                                  0x7F,
                                  0x00,
                                  0x00,
                                  0x01,
                                  0x00,
                                  0x00,
                                  0x00,
                                  0x02}))
            << "round " << round;
    }
}

TEST_F(HubWire, RelaysUnicastAndBroadcastUnchangedWithoutEcho) {
    TunnelPacket unicast;
    unicast.packetType = 4;
    unicast.destination = two->address(0x4444);
    unicast.source = one->address(0x4001);
    unicast.payload = {'h', 'i'};
    one->sendPacket(unicast);
    auto got = two->receiveRaw();
    ASSERT_TRUE(got);
    // The whole frame is compared, header included, so a relay that rewrote as much as the packet
    // type or a hop count would fail here.
    EXPECT_EQ(*got, unicast.encode()) << "forwarded byte for byte";

    TunnelPacket broadcast = unicast;
    broadcast.destination = kEveryoneSap;
    broadcast.payload = {'a', 'l', 'l'};
    one->sendPacket(broadcast);
    got = two->receiveRaw();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, broadcast.encode());
    // A broadcast also goes to the hub's own sockets. The sap socket must get just the 3 payload
    // bytes, with the sender's address handed over separately.
    ASSERT_TRUE(waitReadable(sap));
    IpxAddress sender;
    uint8_t buffer[64];
    EXPECT_EQ(sap.receive(buffer, sizeof buffer, &sender), 3);
    EXPECT_EQ(sender, one->address(0x4001));
    EXPECT_TRUE(one->quietFor(200ms)) << "no echo to the sender";
}

TEST_F(HubWire, HubNodeBroadcastReachesEveryClient) {
    ASSERT_EQ(sap.setBroadcast(true), 0);
    const uint8_t network[4] = {};
    // send() takes no destination, so the peer address set here decides where the datagram goes:
    // the broadcast node on network 0.
    sap.setPeer(network, kEveryoneSap.node, 0x452);
    ASSERT_EQ(sap.send(reinterpret_cast<const uint8_t*>("gsr"), 3), 3);
    for (TunnelPeer* peer : {one.get(), two.get()}) {
        auto packet = peer->receiveFor(0x452);
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->source, kHubSap);
        EXPECT_EQ(packet->payload, (Bytes{'g', 's', 'r'}));
    }
}

TEST_F(HubWire, DropsSpoofedAndMalformedFrames) {
    TunnelPacket honest;
    honest.destination = kHubSap;
    honest.source = one->address(0x4001);
    honest.payload = {'o', 'k'};

    TunnelPacket posingAsTwo = honest;
    posingAsTwo.source = two->address(0x4001);
    TunnelPacket otherNetwork = honest;
    // Peers are assigned network 0, so a source on network 9 is not this peer's address even
    // though its node is right.
    otherNetwork.source.network[0] = 9;
    // One byte less than the 30-byte header.
    Bytes shortFrame = honest.encode();
    shortFrame.resize(29);
    // The honest frame is 30 + 2 = 32 bytes. A length field of 40 claims more than arrives, and 30
    // claims less; both have to be refused.
    Bytes lengthTooLong = honest.encode();
    lengthTooLong[3] = 40;
    Bytes lengthTooShort = honest.encode();
    lengthTooShort[3] = 30;

    for (const Bytes& bad : {posingAsTwo.encode(), otherNetwork.encode(), shortFrame, lengthTooLong,
                             lengthTooShort, Bytes{}}) {
        one->sendRaw(bad);
    }
    TunnelPeer stranger(port);  // never registered
    stranger.sendRaw(honest.encode());
    // The honest frame goes last, so a bad one that was let through would be queued ahead of it
    // and take() would return that first.
    one->sendPacket(honest);
    ASSERT_TRUE(waitReadable(sap));
    EXPECT_EQ(take(sap), "ok");
    EXPECT_EQ(take(sap), "") << "only the honest frame got through";
}

TEST_F(HubWire, PingIsRelayedAndAnsweredByTheHubNodeAndTheOtherPeer) {
    TunnelPacket ping;
    // A ping is an empty packet to the broadcast node on socket 2. It leaves from socket 0, yet
    // the answers are expected back on socket 2.
    ping.destination = ipxAddress({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2);
    ping.source = one->address(0);
    one->sendPacket(ping);
    EXPECT_TRUE(two->quietFor(300ms)) << "only the ping came, and two answered it";
    EXPECT_EQ(two->pingsAnswered, 1);
    std::vector<IpxAddress> answeredBy;
    // Collects until 500 ms pass without an answer, so a surplus answer, such as one from the
    // pinging peer itself, would be found too. The comparison below also fixes the order: the hub
    // first, then two.
    while (auto answer = one->receiveFor(2, 500ms)) {
        EXPECT_EQ(answer->destination, one->address(2));
        answeredBy.push_back(answer->source);
    }
    EXPECT_EQ(answeredBy,
              (std::vector<IpxAddress>{ipxAddress({0x7F, 0, 0, 1, 0, 0}, 0), two->address(0)}));
}

TEST_F(HubWire, IdlePeerIsPingedAndItsAnswerIsNotRelayed) {
    // With automatic answers off, the test gets to see the hub's ping and can send an answer of
    // its own.
    one->answerPings = false;
    // The hub pings a client after 5 s of silence; 8 s leaves room for delay.
    auto ping = one->receiveFor(2, 8s);
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->encode(), (Bytes{0xFF, 0xFF, 0x00, 0x1E, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 0x00, 0x00,
                                     0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}));
    TunnelPacket answer;
    // The ping's source node is 02 FF FF FF 00 00 with socket 0. An answer goes to that node, but
    // on socket 2.
    answer.destination = ping->source;
    answer.destination.socket = 2;
    answer.source = one->address(0);
    one->sendPacket(answer);
    EXPECT_TRUE(two->quietFor(300ms)) << "a keep-alive answer goes no further than the hub";
}

}  // namespace
