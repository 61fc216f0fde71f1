#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ipx/CircuitFixture.h"
#include "support/SendSeam.h"

namespace {

class CircuitTest : public CircuitFixture {};

TEST_F(CircuitTest, RequestAcceptAckAndControlAreTheWireBytes) {
    // Capturing starts before the circuit opens because the request itself is the first trace line
    // expected.
    captureTrace();
    FakeCirx request = openAndRequest();
    EXPECT_EQ(request.bytes,
              (Bytes{0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 'Z', 'E', 'L', 'B', 0x00}));
    // The two top bits must read 01, which limits the number to 0x4000 through 0x7FFF.
    EXPECT_EQ(host->circuit().socket & 0xC000, 0x4000) << "a dynamic socket number";

    // The number 0x0A0B has two different bytes, so their order shows on the wire; in decimal it
    // is the 2571 of the trace.
    host->send(FakeHost::accept(0x0A0B, 3, 0x0001));
    auto ack = host->nextPacket();
    auto control = host->nextPacket();
    ASSERT_TRUE(ack && control);
    // The ACK's header repeats the accept's number least significant byte first.
    EXPECT_EQ(ack->bytes,
              (Bytes{0x00, 0x04, 0x0B, 0x0A, 0x02, 0x00, 0x00, 0x00, 0x0A, 0x0B, 0xE0, 0x00}));
    EXPECT_EQ(control->bytes, (Bytes{0x00, 0x02, 0x00, 0x01, 0x04, 0x03, 0x00, 0x00, 0xE0, 0x00}));
    ASSERT_TRUE(waitForInput("\r\n"));
    EXPECT_EQ(taken, "Connected to ZELB line 3\r\n");
    EXPECT_EQ(circuit.line(), 3);
    EXPECT_TRUE(circuit.isActive());
    EXPECT_TRUE(circuit.isChanged());

    // Data after the accept is numbered from 1 on circuit 3.
    circuit.queueForHost(bytes("x").data(), 1);
    auto data = host->nextPacket();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->bytes, (Bytes{0x00, 0x01, 0x00, 0x01, 0x05, 0x03, 0x00, 0x00, 'x'}));

    std::string trace = GetTrace();
    // The trace gives the ACK the number 2, while its header on the wire carries the accept's
    // 2571. The printed number can therefore not be matched against the header bytes.
    EXPECT_TRUE(
        inOrder(trace, {"CIRX-SEND: Circuit: 0, Seq: 1, Connection Request: ZELB\n",
                        "CIRX-RECV: Circuit: 0, Seq: 2571, Connection Accepted on 3, SeqResp: 1\n",
                        "CIRX-SEND: Circuit: 0, Seq: 2, ACK for 2571\n",
                        "CIRX-SEND: Circuit: 3, Seq: 1, Circuit Control E0, ACK: 00\n"}));
    EXPECT_NE(trace.find("CIRX-SEND: Circuit: 3, Seq: 1, DATA, Size: 1\n"), std::string::npos);
}

// The worker sends without the circuit's lock: while its send waits in
// the network (the route, sendto), the Gateway (here another thread) still
// queues the caller's bytes, asks for room and takes the host's bytes. A
// send under the lock would hold the Gateway's tick for as long.
TEST_F(CircuitTest, CircuitLockIsFreeWhileTheNetworkSends) {
    connectOn(3);
    seam::HeldSends held;
    circuit.queueForHost(bytes("x").data(), 1);
    ASSERT_TRUE(waitUntil(seam::HeldSends::anyWaiting)) << "nothing was sent";
    std::atomic<bool> done{false};
    std::thread gateway([&] {
        // Once the DATA is packed, the worker's next step is its send.
        while (circuit.pendingForHost() > 0) {
            std::this_thread::yield();
        }
        circuit.queueForHost(bytes("y").data(), 1);
        circuit.roomForHost();
        { std::lock_guard hold(circuit.inputLock()); }
        done = true;
    });
    bool free = waitUntil([&] { return done.load(); }, ms(5000));
    held.release();
    gateway.join();
    EXPECT_TRUE(free) << "the circuit's lock was held across the network's send";
    auto data = host->waitFor(5);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->payload, Bytes{'x'});
}

TEST_F(CircuitTest, BusyAcceptTellsTheCallerAndEndsTheCircuit) {
    openAndRequest();
    host->send(FakeHost::accept(7, 0, 1));
    auto ack = host->nextPacket();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, 2);
    EXPECT_EQ(ack->circuit, 0);
    ASSERT_TRUE(waitUntil([&] { return !circuit.isActive(); }));
    takeInput();
    EXPECT_EQ(taken, "ZELB is currently busy, please call back again later.\r\n");
    EXPECT_EQ(circuit.line(), 0);
    EXPECT_TRUE(circuit.isChanged());
    EXPECT_TRUE(host->quietFor(ms(100))) << "no control after a refusal";
}

TEST_F(CircuitTest, DataFromTheHostIsDeliveredAndAcknowledged) {
    connectOn(3);
    captureTrace();
    host->send(FakeHost::data(0x0102, 3, Bytes{'h', 0xFF, 'i'}));
    auto ack = host->nextPacket();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->bytes,
              (Bytes{0x00, 0x04, 0x02, 0x01, 0x02, 0x03, 0x00, 0x00, 0x01, 0x02, 0xE0, 0x00}));
    ASSERT_TRUE(waitForInput("i"));
    EXPECT_EQ(taken, "h\xFFi");
    ASSERT_TRUE(waitUntil([&] {
        board.lockForDrawing();
        bool seen = board.getLineRecvSeq(2) == 0x0102;
        board.unlockAfterDrawing();
        return seen;
    }));

    // A repeat is acknowledged again and not delivered; new bytes are.
    host->send(FakeHost::data(0x0102, 3, Bytes{'h', 0xFF, 'i'}));
    ASSERT_TRUE(host->nextPacket());
    host->send(FakeHost::data(0x0103, 3, Bytes{'!'}));
    ASSERT_TRUE(host->nextPacket());
    ASSERT_TRUE(waitForInput("!"));
    EXPECT_EQ(taken, "h\xFFi!");
    std::string trace = GetTrace();
    EXPECT_TRUE(inOrder(trace, {"CIRX-RECV: Circuit: 3, Seq: 258, Data, Size: 3\n",
                                "CIRX-SEND: Circuit: 3, Seq: 2, ACK for 258\n",
                                "CIRX-SEND: Circuit: 3, Seq: 3, ACK for 258\n",
                                "CIRX-SEND: Circuit: 3, Seq: 4, ACK for 259\n"}));
}

TEST_F(CircuitTest, HostDisconnectEndsTheCircuitForTheGateway) {
    connectOn(3);
    captureTrace();
    host->send(FakeHost::control(9, 3, 0x00, 0));
    auto answer = host->nextPacket();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->type, 4);
    EXPECT_EQ(answer->payload, (Bytes{0x00, 0x00}));
    ASSERT_TRUE(waitUntil([&] { return !circuit.isActive(); }));
    EXPECT_EQ(circuit.line(), 3);
    EXPECT_TRUE(circuit.isChanged());
    EXPECT_TRUE(inOrder(GetTrace(), {"CIRX: Disconnected Line 3\n"}));
}

TEST_F(CircuitTest, ThousandBytesLeaveAs512And488StopAndWait) {
    connectOn(3);
    Bytes caller(1000);
    for (size_t i = 0; i < caller.size(); i++) {
        caller[i] = static_cast<uint8_t>(i * 7);
    }
    circuit.queueForHost(caller.data(), 1000);
    auto first = host->nextPacket();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->type, 5);
    EXPECT_EQ(first->sequence, 1);
    ASSERT_EQ(first->length, 512);

    // An ACK below the awaited number keeps the circuit waiting: what comes
    // before the second DATA is only ever the first again.
    host->send(FakeHost::ack(1, 3, 0, 0xE000));
    host->send(FakeHost::ack(2, 3, 1, 0xE000));
    std::optional<FakeCirx> second;
    while ((second = host->nextPacket()) && second->sequence == 1) {
        EXPECT_EQ(second->bytes, first->bytes);
    }
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sequence, 2);
    ASSERT_EQ(second->length, 488);
    Bytes got = first->payload;
    got.insert(got.end(), second->payload.begin(), second->payload.end());
    EXPECT_EQ(got, caller);
}

// The link's timer runs on the worker: a DATA the host does not acknowledge
// goes out again, the same bytes, until the host does.
TEST_F(CircuitTest, UnacknowledgedDataGoesOutAgain) {
    connectOn(3);
    circuit.queueForHost(bytes("again").data(), 5);
    auto first = host->nextPacket();
    ASSERT_TRUE(first);
    auto repeat = host->nextPacket();
    ASSERT_TRUE(repeat) << "the host never acknowledged it";
    EXPECT_EQ(repeat->bytes, first->bytes);
    host->send(FakeHost::ack(2, 3, 1, 0xE000));
    circuit.queueForHost(bytes("next").data(), 4);
    auto next = host->waitFor(5);
    while (next && next->sequence == 1) {
        next = host->waitFor(5);
    }
    ASSERT_TRUE(next);
    EXPECT_EQ(next->payload, bytes("next"));
}

}  // namespace
