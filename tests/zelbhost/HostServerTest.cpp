#include "HostServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipx/CirxPacket.h"
#include "ipxnet/IpxNetwork.h"
#include "ipxnet/ProcessNetwork.h"
#include "support/SetClock.h"
#include "support/TestHub.h"
#include "support/TraceCapture.h"
#include "support/TunnelPeer.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kGatewaySocket = 0x4000;

template <typename Encode>
Bytes encoded(Encode encode) {
    Bytes d(600);
    d.resize(static_cast<size_t>(encode(d.data(), static_cast<int>(d.size()))));
    return d;
}

// The host on this process's own hub, and a tunnel peer playing a gateway.
class HostServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        uint16_t hubPort = startTestHub(error);
        ASSERT_NE(hubPort, 0) << error;
        ASSERT_EQ(server.open(), 0);
        ProcessNetwork::current()->ownAddress(host.network, host.node);
        host.socket = HostServer::kSocket;
        gateway = std::make_unique<TunnelPeer>(hubPort);
        ASSERT_TRUE(gateway->registerWithHub());
    }
    void TearDown() override {
        server.close();
        gateway.reset();
        ProcessNetwork::stop();
    }

    void send(const Bytes& packet) { gateway->sendTo(host, kGatewaySocket, packet); }
    // The host's passes until a packet of `type` reaches the gateway.
    std::optional<CirxPacket> await(uint8_t type, std::string* payload = nullptr) {
        for (int tries = 0; tries < 200; tries++) {
            server.pass();
            auto got = gateway->receiveFor(kGatewaySocket, 10ms);
            if (!got) {
                continue;
            }
            received = got->payload;
            CirxPacket packet;
            for (int at = 0, used;
                 (used = cirxNextPacket(received.data() + at,
                                        static_cast<int>(received.size()) - at, &packet)) > 0;
                 at += used) {
                if (packet.type == type) {
                    if (payload) {
                        payload->assign(reinterpret_cast<const char*>(packet.payload),
                                        static_cast<size_t>(packet.length));
                    }
                    return packet;
                }
            }
        }
        return std::nullopt;
    }
    // Request, accept, the gateway's control, and the line's banner.
    std::string call() {
        send(encoded([](uint8_t* o, int r) { return cirxConnectRequest(o, r, 1, "ZELB"); }));
        auto accept = await(CirxPacket::kConnectAccept);
        if (!accept) {
            return "no accept";
        }
        send(encoded([&](uint8_t* o, int r) {
            return cirxControl(o, r, 1, accept->circuit, CirxPacket::kGatewayControl, 0);
        }));
        std::string banner;
        return await(CirxPacket::kData, &banner) ? banner : "no banner";
    }

    HostOptions options;
    HostServer server{options};
    IpxAddress host;
    std::unique_ptr<TunnelPeer> gateway;
    Bytes received;
};

// A gateway that restarts can open its first circuit at the very address
// its last run had: that is a new call with a banner of its own, not a
// repeat of the old request.
TEST_F(HostServerTest, NewCallFromTheAddressOfAConfirmedOneStartsAfresh) {
    SetClock clock(SetClock::currentSecond());
    captureTrace();
    std::string first = call();
    // Past the gateway's wait for an answer: not a repeat of the request.
    clock += 31;
    std::string second = call();
    std::string trace = capturedTrace();
    EXPECT_NE(first.find("line 1."), std::string::npos) << first;
    EXPECT_NE(second.find("line 1."), std::string::npos) << second;
    EXPECT_NE(trace.find("ZELB: Line 1 freed: a new call from"), std::string::npos) << trace;
}

// The gateway sends its request again until it has an answer; one that
// crosses our accept and its confirmation is the same call: the accept
// again for the same line, no second banner, no line freed.
TEST_F(HostServerTest, RepeatedRequestOfAConfirmedCallIsAcceptedAgainOnItsLine) {
    SetClock clock(SetClock::currentSecond());
    captureTrace();
    std::string first = call();
    ASSERT_NE(first.find("line 1."), std::string::npos) << first;
    clock += 2;
    send(encoded([](uint8_t* o, int r) { return cirxConnectRequest(o, r, 1, "ZELB"); }));
    auto accept = await(CirxPacket::kConnectAccept);
    ASSERT_TRUE(accept);
    uint8_t line = 0;
    uint16_t answered = 0;
    ASSERT_TRUE(cirxReadAccept(*accept, &line, &answered));
    EXPECT_EQ(line, 1);
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(server.linesInUse(), 1);
    std::string trace = capturedTrace();
    EXPECT_EQ(trace.find("freed"), std::string::npos) << trace;
}

// Packets for circuits that have no line are traced a few a second, the
// rest counted: a flood cannot fill the operator's disk.
TEST_F(HostServerTest, StrayPacketsAreTracedAFewASecond) {
    captureTrace();
    for (int i = 0; i < 300; i++) {
        send(encoded([&](uint8_t* o, int r) { return cirxGatewayAck(o, r, 9, 1); }));
    }
    for (int i = 0; i < 50; i++) {
        server.pass();
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(1100ms);
    send(encoded([&](uint8_t* o, int r) { return cirxGatewayAck(o, r, 9, 1); }));
    for (int i = 0; i < 20; i++) {
        server.pass();
        std::this_thread::sleep_for(5ms);
    }
    std::string trace = capturedTrace();
    int traced = 0;
    for (size_t at = 0; (at = trace.find("which has no line", at)) != std::string::npos; at++) {
        traced++;
    }
    EXPECT_LE(traced, 30) << "ten a second, over at most three seconds";
    EXPECT_NE(trace.find("more packets for circuits that have no line"), std::string::npos)
        << trace;
}

}  // namespace
