/*
 * Plays a second node on vant's own IPX hub to check what the gateway sends and how it reacts to
 * SAP traffic. The fixture starts a real vant process, reads back the port its hub took and
 * registers a tunnel peer there, so both tests begin with a reachable peer. Packets are built and
 * checked as raw bytes, and the peer's receive queue is the evidence. One test follows VANT's own
 * record from query to shutdown; the other announces ZELB at the peer's address and expects a
 * caller's circuit request to arrive there.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e/GatewayRun.h"
#include "support/Net.h"
#include "support/Process.h"
#include "support/ReportedPort.h"
#include "support/TempDir.h"
#include "support/TunnelPeer.h"
#include "support/VantConfig.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kSap = 0x452;

// Reads a big-endian word: bytes 04 52 give 0x0452. There is no bounds check, so the caller must
// know that at + 1 lies inside the packet.
uint16_t word(const Bytes& p, size_t at) {
    return static_cast<uint16_t>(p[at] << 8 | p[at + 1]);
}

// Lays out one 66-byte record: two words, the name zero-padded to 48 bytes at offset 4, network at
// 52, node at 56, socket at 62 and hops at 64. The name must fit in 48 bytes, since it is copied
// at its full length.
Bytes gsrEntry(const std::string& name, const IpxAddress& at, uint16_t hops) {
    Bytes r = {0x00, 0x02, 0x91, 0x91};
    Bytes padded(48, 0);
    std::memcpy(padded.data(), name.data(), name.size());
    r.insert(r.end(), padded.begin(), padded.end());
    r.insert(r.end(), at.network, at.network + 4);
    r.insert(r.end(), at.node, at.node + 6);
    r.push_back(static_cast<uint8_t>(at.socket >> 8));
    r.push_back(static_cast<uint8_t>(at.socket));
    r.push_back(static_cast<uint8_t>(hops >> 8));
    r.push_back(static_cast<uint8_t>(hops));
    return r;
}

// The size test must stay first: it guards the fixed offsets read after it.
bool isVantGsr(const TunnelPacket& p, uint16_t hops) {
    return p.payload.size() == 66 && word(p.payload, 0) == 2 && word(p.payload, 2) == 0x9191 &&
           std::strcmp(reinterpret_cast<const char*>(p.payload.data() + 4), "VANT") == 0 &&
           word(p.payload, 64) == hops;
}

// The next SAP packet that satisfies `wanted`, skipping others.
std::optional<TunnelPacket> nextSapWhere(TunnelPeer& peer, bool (*wanted)(const TunnelPacket&),
                                         std::chrono::milliseconds timeout) {
    // Packets that don't match are consumed, so a later call can't find them. The deadline is
    // checked only between receives, so the last one may run past it.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto p = peer.receiveFor(kSap, 500ms);
        if (p && wanted(*p)) {
            return p;
        }
    }
    return std::nullopt;
}

// vant in debug mode as the hub of its own IPX network, with a tunnel client
// registered on it as the ZELB side.
class SapEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        telnetPort = freeTcpPort();
        dir.write("vant.conf.xml", vantConfig(telnetPort, hubElement(0)));
        vant = std::make_unique<Process>(Process::binary("vant"), std::vector<std::string>{"-d"},
                                         dir.path());
        uint16_t hubPort = reportedHubPort(*vant);
        ASSERT_NE(hubPort, 0) << vant->stdoutText();
        peer = std::make_unique<TunnelPeer>(hubPort);
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // The loop body is empty because the condition does the work, registering again until it
        // succeeds or ten seconds pass.
        while (!peer->registerWithHub(500ms) && std::chrono::steady_clock::now() < deadline) {
        }
        ASSERT_NE(peer->address().node[0], 0) << vant->stdoutText();
    }
    int stop() {
        vant->signal(SIGTERM);
        return vant->waitExit(20s);
    }
    void broadcast(const Bytes& sapData) {
        IpxAddress everyone;
        std::memset(everyone.node, 0xFF, 6);
        everyone.socket = kSap;
        peer->sendTo(everyone, kSap, sapData);
    }

    // Members are destroyed in reverse order, so the directory outlives the process working in it.
    TempDir dir;
    uint16_t telnetPort = 0;
    std::unique_ptr<Process> vant;
    std::unique_ptr<TunnelPeer> peer;
};

// The first announcement may leave before the client has registered; the
// answer to a query shows the same record.
TEST_F(SapEndToEndTest, AdvertisesAnswersAndWithdrawsAtShutdown) {
    ASSERT_TRUE(vant->waitForOutput("DEBUG: SAP: Sending Server Query for 0x9191\n", 5s));
    broadcast({0x00, 0x01, 0x91, 0x91});
    auto up = nextSapWhere(
        *peer, [](const TunnelPacket& p) { return isVantGsr(p, 1); }, 5s);
    ASSERT_TRUE(up) << vant->stdoutText();
    // The record must name its own sender: node at offset 56, socket at 62.
    EXPECT_EQ(std::memcmp(up->payload.data() + 56, up->source.node, 6), 0);
    EXPECT_EQ(word(up->payload, 62), 0x9191);
    EXPECT_EQ(up->destination.node[0], 0xFF);

    ASSERT_EQ(stop(), 0);
    // Read after the process has exited: the packet is already queued at the peer. In SAP, 16 hops
    // marks a server as down, and leftover records with 1 hop are skipped.
    EXPECT_TRUE(nextSapWhere(
        *peer, [](const TunnelPacket& p) { return isVantGsr(p, 16); }, 2s))
        << "no Server Down before exit";
    std::string log = dir.read("vant.log");
    EXPECT_NE(log.find("DEBUG: SAP: Sending Server Down for VANT"), std::string::npos);
    EXPECT_NE(log.find(" SAP: Server shutdown()"), std::string::npos);
}

// Before the host is heard a caller gets the down notice; once its GSR has
// been heard the gateway opens a circuit to the address it announced.
TEST_F(SapEndToEndTest, CallerReachesTheHostOnceItIsHeard) {
    callAndExpectDown(telnetPort);

    // Announcing the peer's own node as ZELB makes the gateway's circuit request come back to this
    // test.
    IpxAddress host = peer->address(0x9191);
    broadcast(gsrEntry("ZELB", host, 1));
    // Without this wait the caller could connect before the record is stored and still be told the
    // host is down.
    ASSERT_TRUE(vant->waitForOutput("DEBUG: SAP: Added Server to List", 5s));

    TcpClient caller;
    ASSERT_TRUE(caller.connect(telnetPort, 5s));
    EXPECT_EQ(caller.readBytes(kOffers.size(), 5s), kOffers);
    EXPECT_EQ(caller.readBytes(kGreeting.size(), 5s), kGreeting);
    auto request = peer->receiveFor(0x9191, 5s);
    ASSERT_TRUE(request) << "no circuit opened towards the host's address";
    EXPECT_TRUE(request->destination.sameHost(host));
    // The text should not come, so this normally waits out its full second.
    std::string more = caller.readUntil("ZELB is currently down", 1s);
    EXPECT_EQ(more.find("ZELB is currently down"), std::string::npos);
    caller.close();
    EXPECT_EQ(stop(), 0);
}

}  // namespace
