#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/OperatingSystem.h"
#include "ipxnet/ProcessNetwork.h"
#include "sap/SapPacket.h"
#include "support/Eventually.h"
#include "support/TestHub.h"
#include "support/TunnelPeer.h"

// This process as the hub of its own IPX network on a free loopback port,
// with one raw tunnel client registered on it: the other side of every SAP
// exchange in these tests.
class SapTestNet {
  public:
    SapTestNet() {
        // As at start-up: it settles how the SAP socket reads IPX headers.
        identifyOs();
        std::string error;
        hubPort = startTestHub(error);
        EXPECT_NE(hubPort, 0) << error;
        peer = std::make_unique<TunnelPeer>(hubPort);
        EXPECT_TRUE(peer->registerWithHub());
    }
    ~SapTestNet() {
        peer.reset();
        ProcessNetwork::stop();
    }

    // The next packet to the SAP socket, skipping anything else.
    std::optional<TunnelPacket> nextSap(
        std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
        return peer->receiveFor(kSapSocket, timeout);
    }
    // From the peer's own SAP socket to every node.
    void broadcast(const std::vector<uint8_t>& sapData) {
        IpxAddress everyone;
        std::memset(everyone.node, 0xFF, 6);
        everyone.socket = kSapSocket;
        peer->sendTo(everyone, kSapSocket, sapData);
    }

    uint16_t hubPort = 0;
    std::unique_ptr<TunnelPeer> peer;
};
