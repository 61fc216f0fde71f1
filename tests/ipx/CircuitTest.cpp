/*
 * Plays the host's side of a circuit and checks the conversation: request, accept, ACK and
 * control, then data in both directions and the end of the line. A test sends host packets through
 * the hub, reads the circuit's answers as raw bytes or parsed fields, and takes the caller's text
 * from the input queue. Most tests start from connectOn, so the circuit's next DATA is number 1
 * and nothing is left unread. The trace on standard output is checked as well; captureTrace has to
 * come before the traffic of interest, and GetTrace after the last packet or text that proves the
 * worker got that far.
 */
#include <gtest/gtest.h>

#include "ipx/CircuitFixture.h"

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
    // The byte 0xFF reaches the caller unchanged between the two letters, so the data path is not
    // limited to text.
    EXPECT_EQ(taken, "h\xFFi");
    ASSERT_TRUE(waitUntil([&] {
        board.lockForDrawing();
        bool seen = board.getLineRecvSeq(2) == 0x0102;
        board.unlockAfterDrawing();
        return seen;
    }));

    // A repeat is delivered and acknowledged again: numbers are not examined.
    host->send(FakeHost::data(0x0102, 3, Bytes{'!'}));
    ASSERT_TRUE(host->nextPacket());
    ASSERT_TRUE(waitForInput("!"));
    std::string trace = GetTrace();
    EXPECT_TRUE(inOrder(trace, {"CIRX-RECV: Circuit: 3, Seq: 258, Data, Size: 3\n",
                                "CIRX-SEND: Circuit: 3, Seq: 2, ACK for 258\n",
                                "CIRX-SEND: Circuit: 3, Seq: 3, ACK for 258\n"}));
}

TEST_F(CircuitTest, DataForAnotherCircuitIsDroppedUnacknowledged) {
    connectOn(3);
    captureTrace();
    host->send(FakeHost::data(1, 4, bytes("not ours")));
    // Silence matters here as much as the empty input: an ACK would tell the host that its bytes
    // had been delivered.
    EXPECT_TRUE(host->quietFor(ms(150)));
    takeInput();
    EXPECT_EQ(taken, "");
    EXPECT_NE(GetTrace().find("CIRX-RECV: dropped bad data packet\n"), std::string::npos);
}

// One control packet from the host and what has to follow. The answer fields count only when
// `answered` is true, and `ends` says whether the circuit goes inactive and the disconnect line is
// traced.
struct ControlCase {
    uint8_t control, ack;
    bool answered;
    uint8_t answerControl, answerAck;
    bool ends;
};

TEST_F(CircuitTest, HostControlsAndTheirAnswers) {
    const ControlCase cases[] = {
        {0xA0, 0, true, 0xA0, 1, false},  // connected, clear to send: acknowledged
        {0x20, 0, true, 0x20, 1, false},  // connected, not clear: acknowledged
        {0xE0, 1, false, 0, 0, false},    // an acknowledgement: nothing more
        {0x80, 0, true, 0x00, 0, true},   // no connected bit: disconnected
        {0x00, 0, true, 0x00, 0, true},
        {0x00, 1, true, 0x00, 0, true},  // the host's acknowledgement of ours
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "control " << int(c.control) << " ack " << int(c.ack));
        // The cases share one circuit, so each connects afresh and closes at the bottom of the
        // loop. Without that close, a case that leaves the circuit active would run into the next
        // open.
        connectOn(3);
        captureTrace();
        host->send(FakeHost::control(9, 3, c.control, c.ack));
        if (c.answered) {
            auto answer = host->nextPacket();
            ASSERT_TRUE(answer);
            EXPECT_EQ(answer->type, 4);
            EXPECT_EQ(answer->circuit, 3);
            EXPECT_EQ(answer->payload, (Bytes{c.answerControl, c.answerAck}));
        } else {
            EXPECT_TRUE(host->quietFor(ms(100)));
        }
        if (c.ends) {
            EXPECT_TRUE(waitUntil([&] { return !circuit.isActive(); }));
            EXPECT_EQ(circuit.line(), 3) << "the line stays for the display";
        } else {
            // Looks for a second packet after the answer: an acknowledgement must not set off
            // another.
            EXPECT_TRUE(host->quietFor(ms(20)));
            EXPECT_TRUE(circuit.isActive());
        }
        std::string trace = GetTrace();
        EXPECT_EQ(trace.find("CIRX: Disconnected Line 3\n") != std::string::npos, c.ends) << trace;
        circuit.close();
        taken.clear();
    }
}

TEST_F(CircuitTest, ControlWithoutClearToSendHoldsDataUntilAnAckAllowsIt) {
    connectOn(3);
    host->send(FakeHost::control(2, 3, 0x20, 0));
    auto answer = host->nextPacket();
    ASSERT_TRUE(answer);
    // The answer repeats the control byte 0x20 and sets the acknowledgement byte to 1. The missing
    // bit, 0x80, is the one that allows sending.
    EXPECT_EQ(answer->payload, (Bytes{0x20, 1}));
    circuit.queueForHost(bytes("held").data(), 4);
    EXPECT_TRUE(host->quietFor(ms(150)));
    // No DATA is outstanding, so the acknowledged number 0 releases nothing. What frees the queue
    // is the top bit of the control word, the same clear-to-send bit that the control byte lacked.
    host->send(FakeHost::ack(3, 3, 0, 0x8000));
    auto data = host->nextPacket();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->type, 5);
    EXPECT_EQ(data->payload, bytes("held"));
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
    EXPECT_TRUE(host->quietFor(ms(100))) << "one DATA outstanding at a time";

    // An ACK below the awaited number keeps the circuit waiting.
    host->send(FakeHost::ack(1, 3, 0, 0xE000));
    // The awaited number is 1 and this ACK is for 0, so even with clear to send set in 0xE000 the
    // second packet stays back.
    EXPECT_TRUE(host->quietFor(ms(100)));

    host->send(FakeHost::ack(2, 3, 1, 0xE000));
    auto second = host->nextPacket();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sequence, 2);
    // What remains after the first packet is 1000 - 512 = 488 bytes; a short last packet goes out
    // as it is.
    ASSERT_EQ(second->length, 488);
    Bytes got = first->payload;
    got.insert(got.end(), second->payload.begin(), second->payload.end());
    EXPECT_EQ(got, caller);
}

TEST_F(CircuitTest, AckWithoutClearToSendEndsTheWaitButHoldsTheRest) {
    connectOn(3);
    Bytes caller(600, 'a');
    circuit.queueForHost(caller.data(), 600);
    ASSERT_TRUE(host->nextPacket());
    // A higher number than awaited also ends the wait.
    host->send(FakeHost::ack(1, 3, 40, 0x6000));
    // Sending needs two things: no DATA awaiting its ACK, and clear to send. ACK 40 satisfies the
    // first, as 40 is above the awaited 1, but 0x6000 lacks the top bit 0x8000, so the second
    // fails.
    EXPECT_TRUE(host->quietFor(ms(150)));
    // This control grants clear to send and is marked as an acknowledgement, so the next packet
    // read is the remaining DATA of 600 - 512 = 88 bytes and not a control in reply.
    host->send(FakeHost::control(2, 3, 0xA0, 1));
    auto rest = host->nextPacket();
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->length, 88);
}

TEST_F(CircuitTest, OneDatagramWithSeveralPacketsIsWalkedInOrder) {
    connectOn(3);
    Bytes caller(700, 'q');
    circuit.queueForHost(caller.data(), 700);
    ASSERT_TRUE(host->nextPacket());
    captureTrace();
    Bytes truncated = FakeHost::data(9, 3, bytes("lost"));
    truncated[1] = 40;  // says 40 bytes, has 4
    // The four packets arrive as one datagram. The malformed ACK in second place must be passed
    // over by its stated length so that the DATA behind it is still found, while the last one
    // claims more than is left and ends the walk.
    host->send(FakeHost::join({FakeHost::ack(5, 3, 1, 0xE000),
                               FakeHost::packet(6, 2, 3, Bytes{1, 2, 3}),  // bad ACK
                               FakeHost::data(7, 3, bytes("ok")), truncated}));
    auto dataAck = host->waitFor(2);
    ASSERT_TRUE(dataAck);
    EXPECT_EQ(dataAck->word(0), 7);
    auto next = host->waitFor(5);
    ASSERT_TRUE(next) << "the ACK let the rest of the caller's bytes go";
    // 700 - 512 = 188 bytes were waiting for the ACK at the front of the datagram.
    EXPECT_EQ(next->length, 188);
    ASSERT_TRUE(waitForInput("ok"));
    EXPECT_TRUE(host->quietFor(ms(100)));
    takeInput();
    EXPECT_EQ(taken, "ok");
    std::string trace = GetTrace();
    EXPECT_TRUE(inOrder(
        trace, {"CIRX-RECV: Circuit: 3, Seq: 5, ACK for 1, control E000\n",
                "CIRX-RECV: bad ACK packet\n", "CIRX-RECV: Circuit: 3, Seq: 7, Data, Size: 2\n"}));
    // The truncated packet leaves no trace under its own number, so its four bytes were not taken
    // for a shorter DATA.
    EXPECT_EQ(trace.find("Seq: 9"), std::string::npos) << trace;
}

TEST_F(CircuitTest, DataQueuedBeforeTheAcceptLeavesOnCircuitZero) {
    openAndRequest();
    // With no line assigned yet, the caller's bytes are not held back: they go out as DATA number
    // 1 on circuit 0, and the ACK below answers them there.
    circuit.queueForHost(bytes("early").data(), 5);
    auto early = host->nextPacket();
    ASSERT_TRUE(early);
    EXPECT_EQ(early->bytes,
              (Bytes{0x00, 0x05, 0x00, 0x01, 0x05, 0x00, 0x00, 0x00, 'e', 'a', 'r', 'l', 'y'}));
    host->send(FakeHost::ack(1, 0, 1, 0xE000));
    host->send(FakeHost::accept(2, 5, 1));
    ASSERT_TRUE(host->waitFor(4));  // our control after the accept
    circuit.queueForHost(bytes("late").data(), 4);
    auto late = host->waitFor(5);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->circuit, 5);
    EXPECT_EQ(late->sequence, 1) << "the accept starts the numbers again";
}

TEST_F(CircuitTest, OddPacketsAreTracedAndChangeNothing) {
    connectOn(3);
    captureTrace();
    host->send(FakeHost::join({
        FakeHost::packet(1, 0, 3, bytes("X")),      // a request to us
        FakeHost::packet(2, 1, 0, Bytes{4, 0}),     // accept of 2 bytes
        FakeHost::nack(3, 3, 1, 9),                 // NACK
        FakeHost::packet(4, 3, 3, Bytes{0, 1, 0}),  // NACK of 3 bytes
        FakeHost::packet(5, 4, 3, Bytes{0x00}),     // control of 1 byte
        FakeHost::packet(6, 9, 3, Bytes{}),         // unknown type
        FakeHost::data(7, 3, bytes("still here")),
    }));
    // The valid DATA stands last in the datagram. Once its text arrives, the six packets before it
    // have been walked and their trace lines written, so the trace can be read without a further
    // wait.
    ASSERT_TRUE(waitForInput("still here"));
    std::string trace = GetTrace();
    for (const char* line :
         {"CIRX-RECV: Circuit: 3, Got Connection request!\n",
          "CIRX-RECV: bad connection accept packet\n",
          "CIRX-RECV: Circuit: 3, Seq: 3, NACK for 1, reason 9\n", "CIRX-RECV: bad NACK packet\n",
          "CIRX-RECV: bad Control packet\n", "CIRX-RECV: What kind of packet is this?\n"}) {
        EXPECT_NE(trace.find(line), std::string::npos) << line << trace;
    }
    // None of the six may end the circuit or move it to another line, although two of them carry a
    // circuit number other than an intact host packet would need.
    EXPECT_TRUE(circuit.isActive());
    EXPECT_EQ(circuit.line(), 3);
}

}  // namespace
