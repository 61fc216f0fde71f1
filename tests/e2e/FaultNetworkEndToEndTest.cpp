// Hostile and broken traffic on the IPX network while a session runs: a
// stranger's CIRX packets (truncated, over-long, for other circuits, a
// forged disconnect), frames posing as the host, garbage frames, a flood of
// SAP names; and a host whose every DATA datagram carries broken packets.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/CircuitRun.h"
#include "e2e/SoakCaller.h"
#include "support/FakeHost.h"
#include "support/SoakScale.h"
#include "support/TunnelPeer.h"

using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kSapSocket = 0x452;
// vant's own cap on the servers it keeps.
constexpr int kServerCap = 1024;

// The hub's own node (vant as hub): 127.0.0.1, port 0.
IpxAddress vantSocket(uint16_t socket) {
    return ipxAddress({0x7F, 0, 0, 1, 0, 0}, socket);
}

// The circuit socket the host reports for `line` ("... connected to
// NNNNNNNN:NODE:SOCK"), 0 when not found.
uint16_t circuitSocketOf(const std::string& hostTrace, int line) {
    std::string marker = "ZELB: Line " + std::to_string(line) + " connected to ";
    size_t at = hostTrace.find(marker);
    if (at == std::string::npos) {
        return 0;
    }
    size_t colon = hostTrace.find_last_of(':', hostTrace.find('\n', at));
    return static_cast<uint16_t>(std::strtoul(hostTrace.c_str() + colon + 1, nullptr, 16));
}

// A SAP General Service Response with up to seven servers, named
// <prefix><number>, service 0x9191, at the sender's node.
Bytes sapResponse(const std::string& prefix, int first, int count, const IpxAddress& at) {
    Bytes out{0x00, 0x02};
    for (int i = 0; i < count; i++) {
        out.push_back(0x91);
        out.push_back(0x91);
        char name[48] = {};
        std::snprintf(name, sizeof name, "%s%d", prefix.c_str(), first + i);
        out.insert(out.end(), name, name + 48);
        out.insert(out.end(), at.network, at.network + 4);
        out.insert(out.end(), at.node, at.node + 6);
        out.push_back(0x91);
        out.push_back(0x91);
        out.push_back(0x00);
        out.push_back(0x01);  // hops
    }
    return out;
}

// What a stranger on the network throws at a circuit socket.
std::vector<Bytes> strangersPackets(int line) {
    uint8_t c = static_cast<uint8_t>(line);
    Bytes overLong = FakeHost::data(9, c, Bytes(1400, 'X'));
    Bytes truncated = FakeHost::data(10, c, Bytes(50, 'Y'));
    truncated.resize(20);  // the length field says 50
    return {
        {},         // empty datagram
        {0x00},     // shorter than a header
        truncated,  //
        overLong,   // DATA for the line, not from the host
        FakeHost::data(11, static_cast<uint8_t>(c + 1), Bytes{'Z'}),  // another circuit
        FakeHost::control(12, c, 0x00, 0),                            // a forged disconnect
        FakeHost::accept(13, 0, 1),                                   // a forged busy answer
        FakeHost::packet(14, 9, c, Bytes(3, 0)),                      // unknown type
        Bytes(1470, 0xFF),                                            // the largest frame, all ones
    };
}

TEST(FaultNetworkEndToEndTest, HostileTrafficLeavesTheSessionWholeAndTheServerTableCapped) {
    CircuitRun run;
    ASSERT_TRUE(run.hostKnown());
    SoakCaller caller;
    int line = 0;
    ASSERT_EQ(caller.connect(run, &line), "");
    uint16_t circuit = circuitSocketOf(run.host->stdoutText(), line);
    ASSERT_NE(circuit, 0);

    TunnelPeer stranger(run.hubPort);
    ASSERT_TRUE(stranger.registerWithHub());
    IpxAddress host = hostSapAddress(stranger);
    ASSERT_NE(host.socket, 0) << "the host answers the query";
    int rounds = SoakScale::pick(3, 300);
    int names = SoakScale::pick(1100, 6000);
    int named = 0;
    for (int round = 0; round < rounds; round++) {
        for (const Bytes& packet : strangersPackets(line)) {
            stranger.sendTo(vantSocket(circuit), 0x4444, packet);
        }
        // Posing as the host: its whole address, from our own UDP port.
        TunnelPacket posing;
        posing.destination = vantSocket(circuit);
        posing.source = host;
        posing.payload = FakeHost::control(15, static_cast<uint8_t>(line), 0x00, 0);
        stranger.sendPacket(posing);
        // Garbage tunnel frames: too short, a length field that lies.
        stranger.sendRaw(Bytes{0xFF, 0xFF, 0x00});
        Bytes lying = posing.encode();
        lying[3] = 0xF0;
        stranger.sendRaw(lying);
        // New SAP names, seven to a packet, until well past the cap.
        for (int i = 0; i < 20 && named < names; i++, named += 7) {
            IpxAddress everyone = ipxAddress({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kSapSocket);
            stranger.sendTo(everyone, kSapSocket,
                            sapResponse("FLOOD", named, 7, stranger.address(0x9191)));
        }
        // The session goes on through it all, byte for byte.
        ASSERT_EQ(caller.ffFromHost(2000), "") << "round " << round;
        ASSERT_EQ(caller.sinkToHost(SoakCaller::ffRichData(3000, static_cast<unsigned>(round))), "")
            << "round " << round;
    }
    while (named < names) {
        IpxAddress everyone = ipxAddress({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kSapSocket);
        stranger.sendTo(everyone, kSapSocket,
                        sapResponse("FLOOD", named, 7, stranger.address(0x9191)));
        named += 7;
        std::this_thread::sleep_for(2ms);  // pacing, so the agent's queue sees them all
    }
    ASSERT_TRUE(run.vant->waitForOutput("SAP: Server table full", 30s));
    EXPECT_EQ(caller.ffFromHost(500), "") << "the session outlived the flood";
    std::string trace = run.vant->stdoutText();
    // Past the cap every new name takes the place of the longest silent,
    // which is never the host, and that is said once a minute.
    EXPECT_NE(trace.find("SAP: Server table full (" + std::to_string(kServerCap) +
                         " records), dropped FLOOD"),
              std::string::npos);
    EXPECT_EQ(trace.find("dropped ZELB"), std::string::npos);
    EXPECT_EQ(CircuitRun::count(trace, "SAP: Server table full"), 1) << "said once";
    EXPECT_EQ(CircuitRun::count(trace, "CIRX: Disconnected"), 0) << "no forgery ended it";
    // The host, heard before the flood, is still the one new callers reach.
    SoakCaller next;
    EXPECT_EQ(next.connect(run), "");
}

// Every DATA datagram of this host carries an ACK of the wrong length, a
// packet of unknown type and one that runs past the datagram's end after
// the good DATA packet.
TEST(FaultNetworkEndToEndTest, BrokenPacketsAfterTheHostsDataLoseNothing) {
    CircuitRun run({"--malformed"});
    ASSERT_TRUE(run.hostKnown());
    SoakCaller caller;
    ASSERT_EQ(caller.connect(run), "");
    for (int round = 0; round < SoakScale::pick(3, 100); round++) {
        ASSERT_EQ(caller.ffFromHost(5000), "") << "round " << round;
        ASSERT_EQ(caller.sinkToHost(SoakCaller::ffRichData(5000, static_cast<unsigned>(round))), "")
            << "round " << round;
    }
    std::string trace = run.vant->stdoutText();
    EXPECT_GT(CircuitRun::count(trace, "CIRX-RECV: bad ACK packet\n"), 0);
    EXPECT_GT(CircuitRun::count(trace, "CIRX-RECV: What kind of packet is this?\n"), 0);
}

}  // namespace
