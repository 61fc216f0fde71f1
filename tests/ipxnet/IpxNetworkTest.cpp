/*
 * Runs real IpxNetwork nodes against each other over UDP on the loopback address and checks
 * joining, carrying data both ways, broadcasts, status reports and recovery after a hub was away.
 * A hub is usually started on port 0, its real port read back with localEndpoint(), and clients
 * are started on that port. Joining and delivery go on in the background, so the tests wait with
 * eventually() until a client has an address or a datagram is there before they look at the
 * outcome. The last test puts a ScriptedHub in the hub's place to count registrations; the
 * settings table needs no sockets at all.
 */
#include "ipxnet/IpxNetwork.h"
#include "support/Eventually.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "support/Net.h"
#include "support/ScriptedHub.h"
#include "support/TunnelPeer.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// Mode and address stay at their defaults, which the tests below take to be a hub on 127.0.0.1.
// Port 0 lets the system pick a free port.
NetworkSettings hubOn(uint16_t port) {
    NetworkSettings settings;
    settings.port = port;
    return settings;
}

// The host is left at its default too; with it the client looks for its hub on 127.0.0.1.
NetworkSettings clientOf(uint16_t port) {
    NetworkSettings settings;
    settings.mode = NetworkSettings::Mode::Client;
    settings.port = port;
    return settings;
}

// A snapshot, not a live address: a client that has not joined yet yields an all-zero node, so
// wait for hasAddress() before using the result as a destination.
IpxAddress addressOf(IpxNetwork& network, uint16_t socket) {
    IpxAddress address;
    network.ownAddress(address.network, address.node);
    address.socket = socket;
    return address;
}

bool hasAddress(IpxNetwork& network) {
    // An all-zero node means no hub has assigned one yet, so this doubles as the test for having
    // joined.
    static const uint8_t zero[6] = {};
    return std::memcmp(addressOf(network, 0).node, zero, 6) != 0;
}

// Sends `text` from `port` and waits until `to` has it; the text received.
std::string carry(IpxNetwork& network, IpxPort& from, const IpxAddress& destination, IpxPort& to,
                  const std::string& text) {
    int sent = network.send(from, destination, reinterpret_cast<const uint8_t*>(text.data()),
                            static_cast<int>(text.size()));
    // EXPECT rather than ASSERT, as gtest allows ASSERT only in functions returning void. After a
    // failed send the wait below still runs, and the caller's comparison fails as well.
    EXPECT_EQ(sent, static_cast<int>(text.size()));
    if (!eventually([&] { return to.hasDatagram(); })) {
        return "(nothing arrived)";
    }
    uint8_t buffer[256];
    // Takes exactly one datagram, so a duplicate stays queued for a later check to find. A
    // negative result is clamped to 0 below, which gives an empty string instead of a backward
    // range.
    int n = to.take(buffer, sizeof buffer, nullptr);
    return std::string(buffer, buffer + std::max(n, 0));
}

TEST(IpxNetwork, ClientJoinsAHubAndBothWaysWork) {
    IpxNetwork hub, client;
    std::string error;
    ASSERT_EQ(hub.start(hubOn(0), error), 0) << error;
    ASSERT_EQ(client.start(clientOf(hub.localEndpoint().port), error), 0) << error;
    ASSERT_TRUE(eventually([&] { return hasAddress(client); }));

    IpxAddress clientAddress = addressOf(client, 0x4000);
    EXPECT_EQ(Bytes(clientAddress.node, clientAddress.node + 4), (Bytes{127, 0, 0, 1}));
    // The port sits in the last two node bytes, high byte first: 0x9C, 0x41 gives 0x9C00 + 0x41 =
    // 40001.
    uint16_t clientPort = static_cast<uint16_t>(clientAddress.node[4] << 8 | clientAddress.node[5]);
    EXPECT_EQ(clientPort, client.localEndpoint().port) << "node = the client's IPv4 and UDP port";

    auto hubSocket = hub.openPort(0x452);
    // Port 0 leaves the choice of socket number to the network, so the reply below has to ask
    // number() for it.
    auto clientSocket = client.openPort(0);
    EXPECT_EQ(carry(client, *clientSocket, addressOf(hub, 0x452), *hubSocket, "to hub"), "to hub");
    EXPECT_EQ(carry(hub, *hubSocket, addressOf(client, clientSocket->number()), *clientSocket,
                    "to client"),
              "to client");
}

// What the status is told: the hub lists its client with what it carried;
// the client says it is joined, since when, and to whom.
TEST(IpxNetwork, ReportOfTheHubAndOfItsClient) {
    IpxNetwork hub, client;
    std::string error;
    ASSERT_EQ(hub.start(hubOn(0), error), 0) << error;
    EXPECT_EQ(hub.report().mode, TunnelReport::Mode::Hub);
    EXPECT_TRUE(hub.report().clients.empty());
    // Read before the client starts, so neither its joining time nor the hub's last hearing of it
    // can be earlier.
    TunnelTime before = TunnelClock::now();
    ASSERT_EQ(client.start(clientOf(hub.localEndpoint().port), error), 0) << error;
    ASSERT_TRUE(eventually([&] { return hasAddress(client); }));
    auto hubSocket = hub.openPort(0x452);
    auto clientSocket = client.openPort(0);
    ASSERT_EQ(carry(client, *clientSocket, addressOf(hub, 0x452), *hubSocket, "to hub"), "to hub");

    TunnelReport h = hub.report();
    ASSERT_EQ(h.clients.size(), 1u);
    EXPECT_EQ(h.clients[0].endpoint.port, client.localEndpoint().port);
    // The registration is not counted, while a frame meant for the hub itself is: one datagram
    // carried makes both counts 1.
    EXPECT_EQ(h.clients[0].framesRelayed, 1u);
    EXPECT_EQ(h.framesIn, 1u);
    EXPECT_GE(h.clients[0].lastHeard, before);
    EXPECT_LE(h.clients[0].lastHeard, h.at);

    TunnelReport c = client.report();
    EXPECT_EQ(c.mode, TunnelReport::Mode::Client);
    EXPECT_TRUE(c.joined);
    EXPECT_EQ(c.peer, "127.0.0.1:" + std::to_string(hub.localEndpoint().port));
    EXPECT_GE(c.since, before);
    EXPECT_LE(c.since, c.at);
    EXPECT_TRUE(c.clients.empty());
}

TEST(IpxNetwork, ClientStartedBeforeItsHubRecoversWhenTheHubAppears) {
    // Held by a socket that answers nothing until the hub takes it.
    int silent = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Binding this socket first fixes the port number, so the client can be pointed at it before a
    // hub exists.
    uint16_t port = bindLoopback(silent);
    ASSERT_NE(port, 0);
    IpxNetwork client;
    std::string error;
    ASSERT_EQ(client.start(clientOf(port), error), 0) << error;
    auto socket = client.openPort(0);
    IpxAddress somewhere;
    somewhere.node[5] = 1;
    somewhere.socket = 0x452;
    EXPECT_EQ(client.send(*socket, somewhere, reinterpret_cast<const uint8_t*>("x"), 1), -1)
        << "no network until a server has given an address";
    uint8_t network[4], node[6];
    client.ownAddress(network, node);
    EXPECT_EQ(Bytes(node, node + 6), Bytes(6, 0));

    // At least one registration goes unanswered.
    pollfd request{silent, POLLIN, 0};
    // Only waits, up to 5 s, for a request to arrive and never reads it; it is lost when the
    // socket is closed.
    EXPECT_EQ(::poll(&request, 1, 5000), 1) << "no registration request came";
    IpxNetwork hub;
    ::close(silent);
    // The silent socket must be closed before this, or the hub could not bind the same port.
    ASSERT_EQ(hub.start(hubOn(port), error), 0) << error;
    // The first request is gone, so joining depends on the client asking again by itself.
    ASSERT_TRUE(eventually([&] { return hasAddress(client); }, 5s));
    auto hubSocket = hub.openPort(0x452);
    EXPECT_EQ(carry(client, *socket, addressOf(hub, 0x452), *hubSocket, "late"), "late");
}

TEST(IpxNetwork, HubPortInUseFailsNamingThePort) {
    IpxNetwork first, second;
    std::string error;
    ASSERT_EQ(first.start(hubOn(0), error), 0) << error;
    // The port the first hub really got; trying 0 again would just give the second hub another
    // free port.
    uint16_t port = first.localEndpoint().port;
    EXPECT_EQ(second.start(hubOn(port), error), -1);
    EXPECT_NE(error.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << error;
}

TEST(IpxNetwork, BroadcastFromOneClientReachesTheOtherAndTheHubButNotItself) {
    IpxNetwork hub, one, two;
    std::string error;
    ASSERT_EQ(hub.start(hubOn(0), error), 0) << error;
    ASSERT_EQ(one.start(clientOf(hub.localEndpoint().port), error), 0) << error;
    ASSERT_EQ(two.start(clientOf(hub.localEndpoint().port), error), 0) << error;
    ASSERT_TRUE(eventually([&] { return hasAddress(one) && hasAddress(two); }));
    auto atHub = hub.openPort(0x452);
    auto atOne = one.openPort(0x452);
    auto atTwo = two.openPort(0x452);
    atOne->sendBroadcast = true;
    IpxAddress everyone;
    std::memset(everyone.node, 0xFF, 6);
    everyone.socket = 0x452;
    EXPECT_EQ(carry(one, *atOne, everyone, *atTwo, "all"), "all");
    ASSERT_TRUE(eventually([&] { return atHub->hasDatagram(); }));
    // A unicast after the broadcast, to one itself: once it is there, the
    // broadcast would have been too.
    EXPECT_EQ(carry(two, *atTwo, addressOf(one, 0x452), *atOne, "mark"), "mark");
    // The one datagram taken above was "mark", so an echoed broadcast would have been taken in its
    // place or would still be queued here.
    EXPECT_FALSE(atOne->hasDatagram());
}

TEST(NetworkSettings, FromAttributes) {
    struct Case {
        const char* mode;
        const char* ip;
        const char* host;
        // An int, so that values out of range reach the check: as uint16_t, 70000 would turn into
        // 4464 and pass.
        int port;
        bool ok;
        NetworkSettings::Mode expectMode;
        const char* expectHost;
        int expectPort;
        const char* errorPart;
    } cases[] = {
        {nullptr, nullptr, nullptr, 213, true, NetworkSettings::Mode::Hub, "127.0.0.1", 213, ""},
        {"Hub", "0.0.0.0", nullptr, 2130, true, NetworkSettings::Mode::Hub, "0.0.0.0", 2130, ""},
        {"Client", nullptr, "192.0.2.7", 213, true, NetworkSettings::Mode::Client, "192.0.2.7", 213,
         ""},
        {"Client", "10.0.0.1", "tunnel.example", 213, true, NetworkSettings::Mode::Client,
         "tunnel.example", 213, ""},
        {"Client", nullptr, nullptr, 213, false, {}, "", 0, "needs a Host"},
        {"Client", nullptr, "192.0.2.7", 0, false, {}, "", 0, "Port 0"},
        {"Hub", nullptr, nullptr, 70000, false, {}, "", 0, "Port 70000"},
        {"Hub", nullptr, nullptr, -5, false, {}, "", 0, "Port -5"},
        {"Hub", "localhost", nullptr, 213, false, {}, "", 0, "\"localhost\""},
        {"Bridge", nullptr, nullptr, 213, false, {}, "", 0, "\"Bridge\""},
    };
    for (const Case& c : cases) {
        // Fresh for each row, so no row can pass on values left by the one before.
        NetworkSettings settings;
        std::string error;
        bool ok = NetworkSettings::fromAttributes(c.mode, c.ip, c.host, c.port, settings, error);
        EXPECT_EQ(ok, c.ok) << (c.mode ? c.mode : "-") << " " << error;
        if (ok) {
            EXPECT_EQ(settings.mode, c.expectMode);
            EXPECT_EQ(settings.host, c.expectHost);
            EXPECT_EQ(settings.port, c.expectPort);
        } else {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        }
    }
}

}  // namespace

// Against a scripted hub that keeps one entry per registration, as DOSBox's
// server does: each client registers once however much goes through, and
// the one that sends while the hub's port is closed (the system reports
// that to its connected socket) registers once more when it is open again.
TEST(IpxNetworkScriptedHub, ClientsRegisterOnceAndAgainAfterTheHubRestarted) {
    ScriptedHub scripted;
    ASSERT_TRUE(scripted.isOpen());
    IpxNetwork a, b;
    std::string error;
    ASSERT_EQ(a.start(clientOf(scripted.port()), error), 0) << error;
    ASSERT_EQ(b.start(clientOf(scripted.port()), error), 0) << error;
    ASSERT_TRUE(eventually([&] { return a.isJoined() && b.isJoined(); }));
    auto fromA = a.openPort(0);
    auto atB = b.openPort(0);
    IpxAddress toB = addressOf(b, atB->number());
    for (int i = 0; i < 20; ++i) {
        std::string text = "round " + std::to_string(i);
        // Were b entered twice, the second copy of "round 0" would still be queued and be taken in
        // place of "round 1".
        EXPECT_EQ(carry(a, *fromA, toB, *atB, text), text) << "one copy: one entry";
    }
    // Catches a second copy from the last round, which no later round would trip over.
    EXPECT_FALSE(atB->hasDatagram());
    // One for a and one for b, however many frames went through.
    EXPECT_EQ(scripted.registrations(), 2);

    scripted.close();
    ASSERT_TRUE(eventually([&] {
        // Sends on every try, because the system reports a closed UDP port only after a datagram
        // has hit it, and then on a later call on the socket.
        a.send(*fromA, toB, reinterpret_cast<const uint8_t*>("x"), 1);
        return !a.isJoined();
    })) << "the closed port is noticed";
    EXPECT_TRUE(b.isJoined()) << "b sent nothing: only a probe can tell it";
    if (!scripted.reopen()) {
        GTEST_SKIP() << "the hub's port was taken while it was closed";
    }
    ASSERT_TRUE(eventually([&] { return a.isJoined(); }));
    // The two from the start plus one from a; b never noticed the gap and did not register again.
    EXPECT_EQ(scripted.registrations(), 3);
    IpxAddress toA = addressOf(a, fromA->number());
    EXPECT_EQ(carry(b, *atB, toA, *fromA, "after"), "after") << "a is in the new table";
}
