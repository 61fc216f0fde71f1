#include "HostCircuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "ipx/CirxPacket.h"

namespace {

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
        circuit.accept(1, out);
    }
    std::vector<Datagram> handle(const Datagram& datagram) {
        std::vector<Datagram> out;
        circuit.handle(decoded(datagram), out);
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
        circuit.pump(all);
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

    HostCircuit circuit{IpxAddress{}, kNumber, HostBehaviour{}};
};

// A host line with a gateway that has connected, driven packet by packet.
class HostCircuitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::internal::CaptureStdout();  // the host's trace
        std::vector<Datagram> out;
        circuit.accept(1, out);
        fromGateway(encoded([](uint8_t* o, int r) {
            return cirxControl(o, r, 1, kLine, CirxPacket::kGatewayControl, 0);
        }));
    }
    // The capture also took GoogleTest's own report of a failure: that is
    // given back, the host's trace lines are not.
    void TearDown() override {
        std::istringstream captured(testing::internal::GetCapturedStdout());
        for (std::string line; std::getline(captured, line);) {
            if (line.rfind("ZELB", 0) != 0) {
                std::fprintf(stderr, "%s\n", line.c_str());
            }
        }
    }

    // What the host answers to one datagram of the gateway's.
    std::vector<Datagram> fromGateway(const Datagram& datagram) {
        std::vector<Datagram> out;
        circuit.handle(decoded(datagram), out);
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
        circuit.pump(out);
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

    HostCircuit circuit{IpxAddress{}, kLine, HostBehaviour{}};
};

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
        testing::internal::CaptureStdout();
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
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(owedAcked);
        EXPECT_TRUE(nextAcked);
    }
}

// A caller who types before the accept has reached the gateway: the
// gateway sends those bytes on circuit 0 and sends nothing more until they
// are acknowledged. The line takes them, and answers them after its banner.
TEST(UnconnectedLineTest, BytesSentBeforeTheAcceptAreAcknowledgedAndAnsweredAfterTheBanner) {
    testing::internal::CaptureStdout();
    UnconnectedLine line;
    EXPECT_TRUE(acks(line.data(1, 0, "early bird\r"), 1));
    line.connect();
    std::string shown;
    for (int passes = 0; passes < 10; passes++) {
        line.pass(shown);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown.rfind("\r\nZELB host emulator, line 2.", 0), 0u) << shown;
    EXPECT_NE(shown.find("early bird\r"), std::string::npos) << shown;
}

}  // namespace
