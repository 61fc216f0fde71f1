#include "HostCircuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ipx/CirxPacket.h"
#include "support/TraceCapture.h"

namespace {

using namespace std::chrono_literals;

constexpr uint8_t kLine = 1;

CirxPacket decoded(const Datagram& datagram) {
    CirxPacket packet;
    EXPECT_GT(cirxNextPacket(datagram.data(), static_cast<int>(datagram.size()), &packet), 0);
    return packet;
}

template <typename Encode>
Datagram encoded(Encode encode) {
    Datagram d(600);
    d.resize(static_cast<size_t>(encode(d.data(), static_cast<int>(d.size()))));
    return d;
}

bool acks(const std::vector<Datagram>& out, uint16_t seq) {
    return std::any_of(out.begin(), out.end(), [&](const Datagram& d) {
        CirxPacket p = decoded(d);
        uint16_t acked = 0, word = 0;
        return p.type == CirxPacket::kAck && cirxReadAck(p, &acked, &word) && acked == seq;
    });
}

// A second host line whose gateway has not yet confirmed the accept,
// driven as a gateway drives it; each call gives what the host sent.
struct UnconnectedLine {
    static constexpr uint8_t kNumber = 2;

    UnconnectedLine() {
        std::vector<Datagram> out;
        circuit.accept(1, now, out);
    }
    std::vector<Datagram> handle(const Datagram& datagram) {
        std::vector<Datagram> out;
        circuit.handle(decoded(datagram), now, out);
        return out;
    }
    std::vector<Datagram> data(uint16_t seq, uint8_t number, const std::string& bytes) {
        return handle(encoded([&](uint8_t* o, int r) {
            return cirxData(o, r, seq, number, reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<int>(bytes.size()));
        }));
    }
    // The gateway's control after the accept.
    std::vector<Datagram> connect() {
        return handle(encoded([](uint8_t* o, int r) {
            return cirxControl(o, r, 1, kNumber, CirxPacket::kGatewayControl, 0);
        }));
    }
    // One pass of the host, every DATA of it acknowledged and its bytes
    // added to `shown`.
    std::vector<Datagram> pass(std::string& shown) {
        std::vector<Datagram> all;
        circuit.pump(now, all);
        std::vector<Datagram> sent = all;
        for (const Datagram& d : sent) {
            CirxPacket p = decoded(d);
            if (p.type == CirxPacket::kData) {
                shown.append(reinterpret_cast<const char*>(p.payload),
                             static_cast<size_t>(p.length));
                std::vector<Datagram> answer = handle(encoded(
                    [&](uint8_t* o, int r) { return cirxGatewayAck(o, r, kNumber, p.sequence); }));
                all.insert(all.end(), answer.begin(), answer.end());
            }
        }
        return all;
    }

    HostCircuit::Time now = HostCircuit::Time{} + std::chrono::hours(1);
    HostCircuit circuit{IpxAddress{}, kNumber, HostBehaviour{}};
};

// A host line with a gateway that has connected, driven packet by packet.
class HostCircuitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        captureTrace();  // the host's trace
        std::vector<Datagram> out;
        circuit.accept(1, now, out);
        fromGateway(encoded([](uint8_t* o, int r) {
            return cirxControl(o, r, 1, kLine, CirxPacket::kGatewayControl, 0);
        }));
    }
    // The capture also took GoogleTest's own report of a failure: that is
    // given back, the host's trace lines are not.
    void TearDown() override {
        std::istringstream captured(capturedTrace());
        for (std::string line; std::getline(captured, line);) {
            if (line.rfind("ZELB", 0) != 0) {
                std::fprintf(stderr, "%s\n", line.c_str());
            }
        }
    }

    // What the host answers to one datagram of the gateway's.
    std::vector<Datagram> fromGateway(const Datagram& datagram) {
        std::vector<Datagram> out;
        circuit.handle(decoded(datagram), now, out);
        return out;
    }
    std::vector<Datagram> data(uint16_t seq, const std::string& bytes) {
        return fromGateway(encoded([&](uint8_t* o, int r) {
            return cirxData(o, r, seq, kLine, reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<int>(bytes.size()));
        }));
    }
    // The host's next DATA, acknowledged as a gateway does; `out` gets all
    // the host sent meanwhile. False when the host has no DATA to send.
    bool takeOneDataPacket(std::vector<Datagram>& out) {
        out.clear();
        circuit.pump(now, out);
        for (const Datagram& d : out) {
            CirxPacket p = decoded(d);
            if (p.type == CirxPacket::kData) {
                std::vector<Datagram> answer = fromGateway(encoded(
                    [&](uint8_t* o, int r) { return cirxGatewayAck(o, r, kLine, p.sequence); }));
                out.insert(out.end(), answer.begin(), answer.end());
                return true;
            }
        }
        return false;
    }

    // The next DATA the host sends, or nullopt; `out` gets all it sent.
    std::optional<CirxPacket> nextData(std::vector<Datagram>& out) {
        out.clear();
        circuit.pump(now, out);
        for (const Datagram& d : out) {
            CirxPacket p = decoded(d);
            if (p.type == CirxPacket::kData) {
                return p;
            }
        }
        return std::nullopt;
    }
    std::vector<Datagram> ack(uint16_t seq) {
        return fromGateway(
            encoded([&](uint8_t* o, int r) { return cirxGatewayAck(o, r, kLine, seq); }));
    }

    HostCircuit::Time now = HostCircuit::Time{} + std::chrono::hours(1);
    HostCircuit circuit{IpxAddress{}, kLine, HostBehaviour{}};
};

// What the gateway sends, in order: whether the line gets it (its echo
// comes back) and whether it is acknowledged at once. Only the number
// after the last one taken is new, whatever the bytes.
TEST_F(HostCircuitTest, OnlyTheNextNumberIsTakenAndOlderOnesAreAcknowledgedAgain) {
    std::vector<Datagram> out;
    while (nextData(out)) {  // the banner, acknowledged as it goes
        ack(decoded(out.back()).sequence);
    }
    struct Step {
        uint16_t seq;
        const char* bytes;
        const char* echoed;
        bool acked = true;
    };
    const Step steps[] = {{1, "ab", "ab"},
                          {1, "ab", ""},
                          {2, "cd", "cd"},
                          {1, "ab", ""},
                          {2, "cd", ""},
                          {3, "ab", "ab"},
                          // Ahead of the next: never sent by a gateway that waits.
                          {5, "ef", "", false},
                          {4, "gh", "gh"},
                          // An old number with other bytes, as a replay brings it.
                          {1, "xy", ""},
                          {4, "zz", ""},
                          {5, "ij", "ij"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "seq " << step.seq << " " << step.bytes);
        EXPECT_EQ(acks(data(step.seq, step.bytes), step.seq), step.acked);
        std::string echoed;
        for (auto packet = nextData(out); packet; packet = nextData(out)) {
            echoed.append(reinterpret_cast<const char*>(packet->payload), packet->length);
            ack(packet->sequence);
        }
        EXPECT_EQ(echoed, step.echoed);
    }
}

// A gateway that says nothing for a minute while the line's DATA waits on
// it is gone: the line is freed, with a disconnect for a gateway that comes
// back. Anything from the gateway starts the minute again, and a quiet
// line with nothing waiting is not timed.
TEST_F(HostCircuitTest, SilentGatewayIsGivenUpAfterAMinute) {
    std::vector<Datagram> out;
    auto banner = nextData(out);
    ASSERT_TRUE(banner);
    HostCircuit::Time sent = now;
    now = sent + 30s;
    fromGateway(encoded([](uint8_t* o, int r) { return cirxControl(o, r, 2, kLine, 0xA0, 1); }));
    HostCircuit::Time heard = now;
    EXPECT_LE(circuit.nextDeadline(), heard + CirxLink::kHostSilence);
    for (now = heard; now < heard + CirxLink::kHostSilence; now += 1s) {
        out.clear();
        circuit.pump(now, out);
        ASSERT_FALSE(circuit.finished()) << "gave up early";
    }
    out.clear();
    circuit.pump(now, out);
    EXPECT_TRUE(circuit.finished());
    EXPECT_TRUE(circuit.gaveUp());
    ASSERT_EQ(out.size(), 1u);
    CirxPacket hangUp = decoded(out[0]);
    uint8_t control = 0xFF, ackByte = 0xFF;
    ASSERT_TRUE(cirxReadControl(hangUp, &control, &ackByte));
    EXPECT_EQ(control, 0);
    EXPECT_EQ(circuit.nextDeadline(), HostCircuit::Time::max());
}

TEST_F(HostCircuitTest, QuietLineWithNothingWaitingIsNotGivenUp) {
    std::vector<Datagram> out;
    while (takeOneDataPacket(out)) {
    }
    EXPECT_EQ(circuit.nextDeadline(), HostCircuit::Time::max());
    now += std::chrono::hours(2);
    out.clear();
    circuit.pump(now, out);
    EXPECT_FALSE(circuit.finished());
    EXPECT_TRUE(out.empty());
}

// The line's DATA whose ACK does not come goes again, the same datagram,
// backing off; not while the gateway says it may not take DATA; and the
// ACK ends it. A late ACK from before a wrap-around ends nothing.
TEST_F(HostCircuitTest, UnacknowledgedOutputGoesAgainSameBytesBackingOff) {
    std::vector<Datagram> out;
    auto first = nextData(out);
    ASSERT_TRUE(first);
    Datagram sent = out.back();
    EXPECT_FALSE(nextData(out)) << "stop-and-wait";
    auto wait = RetransmitTimer::kInitial;
    for (int round = 0; round < 6; round++) {
        SCOPED_TRACE(round);
        now += wait - std::chrono::microseconds(1);
        EXPECT_FALSE(nextData(out)) << "not before its time";
        now += std::chrono::microseconds(1);
        ASSERT_TRUE(nextData(out));
        EXPECT_EQ(out.back(), sent);
        wait = std::min(wait * 2, RetransmitTimer::kCeiling);
    }
    // Not clear to send: no repeats until the gateway says it may take DATA.
    fromGateway(encoded([](uint8_t* o, int r) { return cirxControl(o, r, 2, kLine, 0x20, 1); }));
    now += RetransmitTimer::kCeiling;
    EXPECT_FALSE(nextData(out));
    fromGateway(encoded([](uint8_t* o, int r) { return cirxControl(o, r, 3, kLine, 0xA0, 1); }));
    ASSERT_TRUE(nextData(out));
    EXPECT_EQ(out.back(), sent);

    ack(static_cast<uint16_t>(first->sequence - 2));  // a late one from long ago
    now += RetransmitTimer::kCeiling;
    ASSERT_TRUE(nextData(out));
    EXPECT_EQ(out.back(), sent) << "still the same DATA";
    ack(first->sequence);
    auto second = nextData(out);
    if (second) {
        EXPECT_EQ(second->sequence, first->sequence + 1);
    }
}

// The serve loop sleeps until the line's next deadline: the resend of the
// outstanding DATA, none while nothing waits for its ACK or while the
// gateway holds the host back (its word to go on comes as a datagram).
TEST_F(HostCircuitTest, NextDeadlineIsTheResendOfTheOutstandingData) {
    std::vector<Datagram> out;
    auto first = nextData(out);
    ASSERT_TRUE(first);
    EXPECT_EQ(circuit.nextDeadline(), now + RetransmitTimer::kInitial);
    fromGateway(encoded([](uint8_t* o, int r) { return cirxControl(o, r, 2, kLine, 0x20, 1); }));
    EXPECT_EQ(circuit.nextDeadline(), now + CirxLink::kHostSilence)
        << "held back: only the gateway's silence is timed";
    fromGateway(encoded([](uint8_t* o, int r) { return cirxControl(o, r, 3, kLine, 0xA0, 1); }));
    EXPECT_EQ(circuit.nextDeadline(), now + RetransmitTimer::kInitial);
    ack(first->sequence);
    while (takeOneDataPacket(out)) {
    }
    EXPECT_EQ(circuit.nextDeadline(), HostCircuit::Time::max()) << "nothing outstanding";
}

// A gateway that asks for far more than it reads: the line takes the
// gateway's bytes only while its output is under a ceiling, and the DATA
// that brought them is acknowledged once every byte has been taken.
TEST_F(HostCircuitTest, OutputBacklogIsBoundedAndTheDataAcknowledgedWhenAllIsTaken) {
    std::string commands;
    for (int i = 0; i < 3; i++) {
        commands += "send 16777216\r";
    }
    std::vector<Datagram> out = data(1, commands);
    EXPECT_FALSE(acks(out, 1)) << "the line is still taking the commands";
    EXPECT_TRUE(data(2, "x").empty()) << "a DATA before the ACK is dropped";

    size_t most = circuit.pendingOutput();
    bool acked = false;
    for (int packets = 0; !acked && packets < 200000; packets++) {
        ASSERT_TRUE(takeOneDataPacket(out));
        most = std::max(most, circuit.pendingOutput());
        acked = acks(out, 1);
    }
    EXPECT_TRUE(acked);
    EXPECT_LE(most, 2 * static_cast<size_t>(LineSession::kMaxBurst) + 4096);
}

// Early input that fills the line's output: the gateway has its ACK and
// goes on with DATA on the line, which the line takes behind the early
// bytes and acknowledges once they are all taken; and DATA past the early
// limit is acknowledged only once taken, after the connect.
TEST(UnconnectedLineTest, InputBeforeTheConnectNeverLeavesADataUnacknowledged) {
    struct Case {
        const char* what;
        std::vector<std::string> early;
        uint16_t owed;  // the early DATA acknowledged only after the connect, 0 for none
    };
    const Case cases[] = {
        {"a burst that fills the output", {"send 16777216\rhelp\r"}, 0},
        {"more than the early limit", std::vector<std::string>(129, std::string(512, 'x')), 129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        captureTrace();
        UnconnectedLine line;
        for (size_t i = 0; i < c.early.size(); i++) {
            uint16_t seq = static_cast<uint16_t>(i + 1);
            EXPECT_EQ(acks(line.data(seq, 0, c.early[i]), seq), seq != c.owed) << seq;
        }
        std::vector<Datagram> out = line.connect();
        uint16_t next = static_cast<uint16_t>(c.early.size() + 1);
        bool owedAcked = c.owed == 0 || acks(out, c.owed);
        bool nextAcked = c.owed != 0;
        if (!nextAcked) {
            line.data(next, UnconnectedLine::kNumber, "bye\r");
        }
        std::string shown;
        for (int passes = 0; passes < 40000 && !(owedAcked && nextAcked); passes++) {
            out = line.pass(shown);
            owedAcked = owedAcked || acks(out, c.owed);
            nextAcked = nextAcked || acks(out, next);
        }
        capturedTrace();
        EXPECT_TRUE(owedAcked);
        EXPECT_TRUE(nextAcked);
    }
}

// A caller who types before the accept has reached the gateway: the
// gateway sends those bytes on circuit 0 and sends nothing more until they
// are acknowledged. The line takes them, and answers them after its banner.
TEST(UnconnectedLineTest, BytesSentBeforeTheAcceptAreAcknowledgedAndAnsweredAfterTheBanner) {
    captureTrace();
    UnconnectedLine line;
    EXPECT_TRUE(acks(line.data(1, 0, "early bird\r"), 1));
    line.connect();
    std::string shown;
    for (int passes = 0; passes < 10; passes++) {
        line.pass(shown);
    }
    capturedTrace();
    EXPECT_EQ(shown.rfind("\r\nZELB host emulator, line 2.", 0), 0u) << shown;
    EXPECT_NE(shown.find("early bird\r"), std::string::npos) << shown;
}

}  // namespace
