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

    template <typename Encode>
    static Datagram encoded(Encode encode) {
        Datagram d(600);
        d.resize(static_cast<size_t>(encode(d.data(), static_cast<int>(d.size()))));
        return d;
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
    static bool acks(const std::vector<Datagram>& out, uint16_t seq) {
        return std::any_of(out.begin(), out.end(), [&](const Datagram& d) {
            CirxPacket p = decoded(d);
            uint16_t acked = 0, word = 0;
            return p.type == CirxPacket::kAck && cirxReadAck(p, &acked, &word) && acked == seq;
        });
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
TEST_F(HostCircuitTest, InputBeforeTheConnectNeverLeavesADataUnacknowledged) {
    struct Case {
        const char* what;
        std::vector<std::string> early;
        size_t unackedEarly;  // early DATA acknowledged only after the connect
    };
    const std::string filler(512, 'x');
    std::vector<std::string> overLimit(129, filler);
    const Case cases[] = {
        {"a burst that fills the output", {"send 16777216\rhelp\r"}, 0},
        {"more than the early limit", overLimit, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostCircuit fresh{IpxAddress{}, 2, HostBehaviour{}};
        std::vector<Datagram> out;
        fresh.accept(1, out);
        auto send = [&](const Datagram& datagram) {
            out.clear();
            fresh.handle(decoded(datagram), out);
            return out;
        };
        for (size_t i = 0; i < c.early.size(); i++) {
            const std::string& bytes = c.early[i];
            uint16_t seq = static_cast<uint16_t>(i + 1);
            auto answer = send(encoded([&](uint8_t* o, int r) {
                return cirxData(o, r, seq, 0, reinterpret_cast<const uint8_t*>(bytes.data()),
                                static_cast<int>(bytes.size()));
            }));
            EXPECT_EQ(acks(answer, seq), i != c.unackedEarly || c.unackedEarly == 0) << i;
        }
        send(encoded([](uint8_t* o, int r) {
            return cirxControl(o, r, 1, 2, CirxPacket::kGatewayControl, 0);
        }));
        bool owedAcked = c.unackedEarly == 0;
        owedAcked = owedAcked || acks(out, static_cast<uint16_t>(c.unackedEarly + 1));
        uint16_t next = static_cast<uint16_t>(c.early.size() + 1);
        if (c.unackedEarly == 0) {
            send(encoded([&](uint8_t* o, int r) {
                return cirxData(o, r, next, 2, reinterpret_cast<const uint8_t*>("bye\r"), 4);
            }));
        }
        bool nextAcked = c.unackedEarly != 0;
        for (int packets = 0; packets < 40000 && !(owedAcked && nextAcked); packets++) {
            out.clear();
            fresh.pump(out);
            std::vector<Datagram> all = out;
            for (const Datagram& d : out) {
                CirxPacket p = decoded(d);
                if (p.type == CirxPacket::kData) {
                    std::vector<Datagram> answer;
                    fresh.handle(decoded(encoded([&](uint8_t* o, int r) {
                                     return cirxGatewayAck(o, r, 2, p.sequence);
                                 })),
                                 answer);
                    all.insert(all.end(), answer.begin(), answer.end());
                }
            }
            owedAcked = owedAcked || acks(all, static_cast<uint16_t>(c.unackedEarly + 1));
            nextAcked = nextAcked || acks(all, next);
        }
        EXPECT_TRUE(owedAcked);
        EXPECT_TRUE(nextAcked);
    }
}

// A caller who types before the accept has reached the gateway: the
// gateway sends those bytes on circuit 0 and sends nothing more until they
// are acknowledged. The line takes them, and answers them after its banner.
TEST_F(HostCircuitTest, BytesSentBeforeTheAcceptAreAcknowledgedAndAnsweredAfterTheBanner) {
    HostCircuit fresh{IpxAddress{}, 2, HostBehaviour{}};
    std::vector<Datagram> out;
    fresh.accept(1, out);
    auto send = [&](const Datagram& datagram) {
        out.clear();
        fresh.handle(decoded(datagram), out);
    };
    const std::string typed = "early bird\r";
    send(encoded([&](uint8_t* o, int r) {
        return cirxData(o, r, 1, 0, reinterpret_cast<const uint8_t*>(typed.data()),
                        static_cast<int>(typed.size()));
    }));
    EXPECT_TRUE(acks(out, 1));

    send(encoded(
        [](uint8_t* o, int r) { return cirxControl(o, r, 1, 2, CirxPacket::kGatewayControl, 0); }));
    std::string shown;
    for (int packets = 0; packets < 10; packets++) {
        out.clear();
        fresh.pump(out);
        for (const Datagram& d : out) {
            CirxPacket p = decoded(d);
            if (p.type == CirxPacket::kData) {
                shown.append(reinterpret_cast<const char*>(p.payload),
                             static_cast<size_t>(p.length));
                std::vector<Datagram> ignored;
                fresh.handle(decoded(encoded([&](uint8_t* o, int r) {
                                 return cirxGatewayAck(o, r, 2, p.sequence);
                             })),
                             ignored);
            }
        }
    }
    EXPECT_EQ(shown.rfind("\r\nZELB host emulator, line 2.", 0), 0u) << shown;
    EXPECT_NE(shown.find("early bird\r"), std::string::npos) << shown;
}

}  // namespace
