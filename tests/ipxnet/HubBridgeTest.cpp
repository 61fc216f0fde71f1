// A hub that bridges its tunnel clients onto a LAN: which frames the hub
// marks for the LAN, and what it does with frames from there.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ipxnet/HubRouter.h"
#include "ipxnet/NetworkSettings.h"

namespace {

using Bytes = std::vector<uint8_t>;

const UdpEndpoint kA{0x7F000001, 40001};
const UdpEndpoint kB{0x7F000001, 40002};
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kLanHost[6] = {0x02, 0x16, 0, 0, 0, 0x02};
const uint8_t kHubNode[6] = {0x7F, 0, 0, 1, 0, 0};

IpxAddress at(const uint8_t node[6], uint16_t socket) {
    IpxAddress address;
    std::memcpy(address.node, node, 6);
    address.socket = socket;
    return address;
}

// Takes the node from the endpoint with TunnelFrame's own function, so a header built this way
// carries the source the hub expects from that client.
IpxAddress at(const UdpEndpoint& endpoint, uint16_t socket) {
    IpxAddress address;
    TunnelFrame::nodeFromEndpoint(endpoint, address.node);
    address.socket = socket;
    return address;
}

IpxHeader headerOf(const IpxAddress& to, const IpxAddress& from) {
    IpxHeader header;
    // 30 bytes of header and 4 of payload. frameOf sizes its buffer from this, so a value below 30
    // would leave encodeHeader too little room.
    header.length = 34;
    header.destination = to;
    header.source = from;
    return header;
}

Bytes frameOf(const IpxHeader& header) {
    Bytes out(header.length, 0);
    TunnelFrame::encodeHeader(header, out.data());
    return out;
}

class HubBridgeTest : public ::testing::Test {
  protected:
    // Registers both clients before each test, as the hub relays only to clients it knows. The
    // answers to the registrations are of no interest here.
    void SetUp() override {
        hub.setBridged(true);
        for (const UdpEndpoint& client : {kA, kB}) {
            Bytes request(30);
            TunnelFrame::makeRegistrationRequest(request.data());
            RouteResult ignored;
            hub.receive(client, request.data(), request.size(), TunnelTime{}, ignored);
        }
    }

    // The sending endpoint and the header's source are separate arguments, so a test can let a
    // client claim a node that is not its own. Each call passes the same default TunnelTime, so no
    // time goes by between frames.
    RouteResult fromClient(const UdpEndpoint& client, const IpxHeader& header) {
        Bytes frame = frameOf(header);
        RouteResult out;
        hub.receive(client, frame.data(), frame.size(), TunnelTime{}, out);
        return out;
    }

    // GoogleTest builds a new fixture for each test, so a test that turns bridging off does not
    // affect the next.
    HubRouter hub{0x7F000001};
};

TEST_F(HubBridgeTest, ClientsBroadcastsAndFramesForUnknownNodesGoToTheLanToo) {
    RouteResult broadcast = fromClient(kA, headerOf(at(kBroadcast, 0x452), at(kA, 0x452)));
    EXPECT_TRUE(broadcast.toBridge);
    // The sender is left out of its own broadcast; only the other client gets it, besides the LAN.
    EXPECT_EQ(broadcast.relayTo, std::vector<UdpEndpoint>{kB});

    RouteResult toLanHost = fromClient(kA, headerOf(at(kLanHost, 0x4000), at(kA, 0x4001)));
    EXPECT_TRUE(toLanHost.toBridge);
    EXPECT_TRUE(toLanHost.relayTo.empty());

    RouteResult toClient = fromClient(kA, headerOf(at(kB, 0x4000), at(kA, 0x4001)));
    EXPECT_FALSE(toClient.toBridge) << "a client's frame for a client stays in the tunnel";

    // Sent from client A's endpoint with the LAN host's node as source. The mismatch keeps it from
    // the LAN and from client B alike.
    RouteResult spoofed = fromClient(kA, headerOf(at(kBroadcast, 0x452), at(kLanHost, 0x452)));
    EXPECT_FALSE(spoofed.toBridge) << "the anti-spoofing rule holds for the LAN as well";
    EXPECT_TRUE(spoofed.relayTo.empty());

    RouteResult own;
    hub.sendOwn(headerOf(at(kBroadcast, 0x452), at(kHubNode, 0x452)), own);
    EXPECT_TRUE(own.toBridge);
}

TEST_F(HubBridgeTest, WithoutABridgeNothingIsMarkedForTheLan) {
    // The clients stay registered, and these are the same two headers that are marked for the LAN
    // when bridging is on, so the flag alone makes the difference.
    hub.setBridged(false);
    EXPECT_FALSE(fromClient(kA, headerOf(at(kBroadcast, 0x452), at(kA, 0x452))).toBridge);
    EXPECT_FALSE(fromClient(kA, headerOf(at(kLanHost, 0x4000), at(kA, 0x4001))).toBridge);
}

TEST_F(HubBridgeTest, FramesFromTheLanReachTheirClientOrEveryoneButNeverGoBack) {
    // relayTo is compared in order, client A before client B, as they were registered. The echo
    // request differs from the plain broadcast only in its socket, 2: it is still relayed to both
    // clients but not delivered locally.
    struct Case {
        const char* what;
        IpxHeader header;
        std::vector<UdpEndpoint> relayTo;
        bool local;
    } cases[] = {
        {"to client A", headerOf(at(kA, 0x4001), at(kLanHost, 0x4000)), {kA}, false},
        {"a broadcast", headerOf(at(kBroadcast, 0x452), at(kLanHost, 0x452)), {kA, kB}, true},
        {"an echo request", headerOf(at(kBroadcast, 2), at(kLanHost, 2)), {kA, kB}, false},
        {"to the hub", headerOf(at(kHubNode, 0x4000), at(kLanHost, 0x4000)), {}, true},
        {"to an unknown node", headerOf(at(kLanHost, 0x4000), at(kLanHost, 0x4001)), {}, false},
        {"claiming client A's node", headerOf(at(kB, 0x4000), at(kA, 0x4001)), {}, false},
        {"claiming the hub's node",
         headerOf(at(kBroadcast, 0x452), at(kHubNode, 0x452)),
         {},
         false},
    };
    for (const Case& c : cases) {
        RouteResult out;
        // There is no sending endpoint here, only a header, so a false claim has to be spotted by
        // its source node: one that belongs to a client or to the hub cannot come from the LAN.
        hub.receiveFromBridge(c.header, out);
        EXPECT_EQ(out.relayTo, c.relayTo) << c.what;
        EXPECT_EQ(out.deliverLocal, c.local) << c.what;
        EXPECT_FALSE(out.toBridge) << c.what;
    }
}

TEST(NetworkSettingsEthernet, ReadsTheEthernetAttributes) {
    // A nullptr stands for an attribute that is absent and "" for one that is present but empty.
    // The Hub rows show why it matters: without a bridge the hub is valid, with an empty bridge
    // name it is an error. Ethernet mode takes its interface from the second column and Hub mode
    // from the third, while Client mode leaves the name empty though both are given.
    struct Case {
        const char* mode;
        const char* interfaceText;
        const char* bridge;
        const char* framing;
        const char* network;
        bool ok;
        const char* expectInterface;
        std::optional<Framing> expectFraming;
        // Only a part of the message, so its wording can change around it.
        const char* errorPart;
    } cases[] = {
        {"Ethernet", "eth0", nullptr, nullptr, nullptr, true, "eth0", std::nullopt, ""},
        {"ethernet", "eth0", nullptr, "auto", nullptr, true, "eth0", std::nullopt, ""},
        {"Ethernet", "eth0", nullptr, "EthernetII", nullptr, true, "eth0", Framing::EthernetII, ""},
        {"Ethernet", "eth0", nullptr, "ethernet_802.3", nullptr, true, "eth0", Framing::Raw8023,
         ""},
        {"Ethernet", "eth0", nullptr, "802.2", nullptr, true, "eth0", Framing::Llc8022, ""},
        {"Ethernet", "eth0", nullptr, "snap", "0x0000BEEF", true, "eth0", Framing::Snap, ""},
        {"Hub", nullptr, "br0", "802.2", nullptr, true, "br0", Framing::Llc8022, ""},
        {"Hub", nullptr, nullptr, nullptr, nullptr, true, "", std::nullopt, ""},
        {"Client", "eth0", "eth0", nullptr, nullptr, true, "", std::nullopt, ""},
        {"Ethernet", nullptr, nullptr, nullptr, nullptr, false, "", {}, "needs an Interface"},
        {"Ethernet", "", nullptr, nullptr, nullptr, false, "", {}, "needs an Interface"},
        {"Ethernet", "a-name-far-too-long", nullptr, nullptr, nullptr, false, "", {}, "interface"},
        {"Hub", nullptr, "", nullptr, nullptr, false, "", {}, "interface name"},
        {"Ethernet", "eth0", nullptr, "802.5", nullptr, false, "", {}, "Framing \"802.5\""},
        {"Ethernet", "eth0", nullptr, nullptr, "BEEF", false, "", {}, "Network \"BEEF\""},
        {"Ethernet", "eth0", nullptr, nullptr, "0000BEEG", false, "", {}, "hexadecimal"},
    };
    for (const Case& c : cases) {
        NetworkSettings settings;
        std::string error;
        // The second call builds on the settings the first one filled, the mode among them, and &&
        // skips it if the first fails. Both write to the same `error`.
        bool ok = NetworkSettings::fromAttributes(c.mode, nullptr, "host", 213, settings, error) &&
                  NetworkSettings::ethernetFromAttributes(c.interfaceText, c.bridge, c.framing,
                                                          c.network, settings, error);
        EXPECT_EQ(ok, c.ok) << c.mode << " " << error;
        if (ok) {
            EXPECT_EQ(settings.interfaceName, c.expectInterface) << c.mode;
            EXPECT_EQ(settings.framing, c.expectFraming) << c.mode;
            // Says only that a number was given; its bytes are checked after the loop.
            EXPECT_EQ(settings.networkSet, c.network != nullptr);
        } else {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        }
    }
    // The number here is in lower case and without 0x, while the table has upper case with the
    // prefix, so both spellings are accepted. The bytes come out most significant first.
    NetworkSettings settings;
    std::string error;
    ASSERT_TRUE(
        NetworkSettings::fromAttributes("Ethernet", nullptr, nullptr, 213, settings, error));
    ASSERT_TRUE(NetworkSettings::ethernetFromAttributes("eth0", nullptr, nullptr, "0000beef",
                                                        settings, error));
    EXPECT_EQ(Bytes(settings.network, settings.network + 4), (Bytes{0, 0, 0xBE, 0xEF}));
}

}  // namespace
