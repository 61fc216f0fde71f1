/*
 * Drives one circuit from both ends, with the fake host sending datagrams over the hub and the
 * test standing in for the Gateway on the caller's side. The cases cover who may feed a circuit,
 * how much it holds for a slow reader, and what closing or a missing network does to it. Most
 * start from connectOn(3), which leaves the handshake read and `taken` empty, so later packets and
 * bytes belong to the case itself.
 */
#include <gtest/gtest.h>

#include "core/Thread.h"
#include "ipx/CircuitFixture.h"

namespace {

class CircuitFlowTest : public CircuitFixture {};

TEST_F(CircuitFlowTest, OnlyTheHostCanFeedOrEndTheCircuit) {
    connectOn(3);
    TunnelPeer stranger(hubPort);
    ASSERT_TRUE(stranger.registerWithHub());
    const IpxAddress target = host->circuit();

    // These carry the right line and a number the host itself could use, so the sender is all that
    // sets them apart.
    stranger.sendTo(target, FakeHost::kSocket, FakeHost::data(1, 3, bytes("forged")));
    stranger.sendTo(target, FakeHost::kSocket, FakeHost::control(1, 3, 0x00, 0));
    stranger.sendTo(target, FakeHost::kSocket, {});  // an empty datagram
    EXPECT_TRUE(host->quietFor(ms(150))) << "nothing acknowledged or answered";
    EXPECT_TRUE(stranger.quietFor(ms(10)));
    EXPECT_TRUE(circuit.isActive());
    takeInput();
    EXPECT_EQ(taken, "");

    // From the host itself an empty datagram is a failed receive.
    host->send({});
    ASSERT_TRUE(waitUntil([&] { return !circuit.isActive(); }));
    EXPECT_EQ(circuit.line(), 3);
}

TEST_F(CircuitFlowTest, HostDataBeyondTheInputBoundWaitsForTheCaller) {
    connectOn(3);
    constexpr int kPackets = 64;  // 32 KiB, twice what the circuit holds
    Bytes expected;
    for (int i = 0; i < kPackets; i++) {
        Bytes chunk(512);
        for (size_t k = 0; k < chunk.size(); k++) {
            // Each packet starts one value higher than the last, so a lost or swapped packet shows
            // up in the final comparison.
            chunk[k] = static_cast<uint8_t>(i + k);
        }
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        // Without waiting for ACKs, as a host that misbehaves would.
        host->send(FakeHost::data(static_cast<uint16_t>(i + 1), 3, chunk));
    }
    int acks = 0;
    // Ends once 300 ms pass without an ACK, when the circuit has stopped taking data.
    while (host->nextPacket(ms(300))) {
        acks++;
    }
    EXPECT_GT(acks, 0);
    EXPECT_LT(acks, kPackets) << "the circuit kept taking datagrams nobody read";
    {
        std::lock_guard hold(circuit.inputLock());
        // 16384 bytes are 32 packets; the extra 512 allow for one more whole packet.
        EXPECT_LE(circuit.input().size(), 16 * 1024 + 512);
    }

    // The caller reads: the rest comes in, nothing lost, nothing reordered.
    ASSERT_TRUE(waitUntil([&] {
        // Emptying the queue also tells the worker there is room, without which the remaining
        // packets would stay waiting.
        takeInput();
        while (host->nextPacket(ms(1))) {
            acks++;
        }
        return taken.size() >= expected.size();
    }));
    EXPECT_EQ(taken, std::string(expected.begin(), expected.end()));
    while (host->nextPacket(ms(100))) {
        acks++;
    }
    EXPECT_EQ(acks, kPackets);
}

TEST_F(CircuitFlowTest, CloseDiscardsWhatIsQueuedAndStopsTheWorker) {
    connectOn(3);
    Bytes caller(3000, 'c');
    circuit.queueForHost(caller.data(), 3000);
    auto first = host->nextPacket();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->length, 512);
    EXPECT_EQ(circuit.pendingForHost(), 3000 - 512);
    host->send(FakeHost::data(4, 3, bytes("unread")));
    // The ACK shows the DATA was taken in, so close() has bytes to discard in both directions.
    ASSERT_TRUE(host->waitFor(2));

    circuit.close();
    EXPECT_FALSE(circuit.isActive());
    EXPECT_EQ(circuit.pendingForHost(), 0);
    {
        std::lock_guard hold(circuit.inputLock());
        EXPECT_EQ(circuit.input().size(), 0);
    }
    // On an open circuit this ACK would release the next 512 bytes.
    host->send(FakeHost::ack(2, 3, 1, 0xE000));
    EXPECT_TRUE(host->quietFor(ms(150))) << "a closed circuit sends nothing more";
    circuit.closeIfOpen();  // nothing left to do
    circuit.close();        // and closing twice does no harm
}

TEST_F(CircuitFlowTest, CloseAtOnceAfterOpenWaitsForTheWorker) {
    int before = threadCount.load();
    for (int i = 0; i < 20; i++) {
        auto quick = std::make_unique<Circuit>(circuitBoardReport(board));
        quick->open(host->address());
        quick->sendConnectRequest("ZELB");
        quick->close();
        EXPECT_FALSE(quick->isActive());
    }
    // Compared without polling, so a worker outliving close() would be counted.
    EXPECT_EQ(threadCount.load(), before);
}

TEST_F(CircuitFlowTest, WithoutANetworkTheCircuitFailsOnItsFirstPass) {
    ProcessNetwork::stop();
    circuit.open(host->address());
    EXPECT_TRUE(circuit.isChanged());
    // No request was sent, so the connect timer cannot be what ends it.
    ASSERT_TRUE(waitUntil([&] { return !circuit.isActive(); }));
    EXPECT_EQ(circuit.line(), 0);
    circuit.close();
}

}  // namespace
