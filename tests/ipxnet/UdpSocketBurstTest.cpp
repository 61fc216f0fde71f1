// The tunnel socket of a hub carries every circuit of every caller, and
// CIRX never sends a packet twice: a datagram dropped while the network's
// thread is held up for a moment stalls its circuit for good. A burst must
// wait in the socket instead.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "ipxnet/UdpSocket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// The largest receive buffer the system grants, in bytes (0 if unknown).
long systemBufferCap() {
    std::ifstream in("/proc/sys/net/core/rmem_max");
    long cap = 0;
    in >> cap;
    return cap;
}

TEST(UdpSocketBurstTest, BurstOfSmallFramesWaitsWholeForASlowReader) {
    if (systemBufferCap() < (4 << 20)) {
        GTEST_SKIP() << "net.core.rmem_max is below 4 MiB here: no socket can hold the burst";
    }
    UdpSocket hub, node;
    ASSERT_EQ(hub.open(UdpEndpoint{kLoopback, 0}), 0);
    ASSERT_EQ(node.open(UdpEndpoint{kLoopback, 0}), 0);
    // What 96 circuits have in flight at once, several times over: each a
    // DATA or an ACK between a 30-byte IPX header and a CIRX header.
    constexpr int kFrames = 1000;
    std::vector<uint8_t> frame(50, 0xAB);
    for (int i = 0; i < kFrames; i++) {
        frame[0] = static_cast<uint8_t>(i);
        ASSERT_EQ(node.send(frame.data(), frame.size(), hub.localEndpoint()),
                  static_cast<long>(frame.size()));
    }
    // Only now does the hub read.
    int received = 0;
    uint8_t buffer[1500];
    UdpEndpoint from;
    bool truncated = false;
    while (hub.receive(buffer, sizeof buffer, from, truncated) > 0) {
        EXPECT_EQ(buffer[0], static_cast<uint8_t>(received));
        received++;
    }
    EXPECT_EQ(received, kFrames);
}

}  // namespace
