/*
 * Pins the tunnel's 30-byte IPX header and its control frames to literal bytes. Two helpers turn a
 * header into a byte vector and back, so a test can compare whole frames at once. The tests also
 * feed the decoder sizes that do not fit, and ask the predicates what kind of frame came back.
 */
#include "ipxnet/TunnelFrame.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The vector gets its full size first, because encodeHeader writes through a bare pointer.
Bytes encoded(const IpxHeader& header) {
    Bytes out(TunnelFrame::kHeaderSize);
    TunnelFrame::encodeHeader(header, out.data());
    return out;
}

// A refused frame records a failure but does not stop the test.
IpxHeader decoded(const Bytes& bytes) {
    IpxHeader header;
    EXPECT_TRUE(TunnelFrame::decodeHeader(bytes.data(), bytes.size(), header));
    return header;
}

// The registration answer as a DOSBox 0.74 tunnel server sent it (packet
// type 0x55 is noise), checked on a capture.
const Bytes kDosboxAnswer = {0xFF, 0xFF, 0x00, 0x1E, 0x00, 0x55, 0x00, 0x00, 0x00, 0x00,
                             0x7F, 0x00, 0x00, 0x01, 0xE0, 0x11, 0x00, 0x02, 0x00, 0x00,
                             0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x53, 0x34, 0x00, 0x02};

TEST(TunnelFrame, DecodesACapturedRegistrationAnswerAndEncodesItBack) {
    IpxHeader header = decoded(kDosboxAnswer);
    EXPECT_EQ(header.checksum, 0xFFFF);
    EXPECT_EQ(header.length, 30);
    EXPECT_EQ(header.packetType, 0x55);
    EXPECT_EQ(header.destination.socket, 2);
    EXPECT_EQ(Bytes(header.destination.node, header.destination.node + 6),
              (Bytes{0x7F, 0, 0, 1, 0xE0, 0x11}));
    EXPECT_EQ(Bytes(header.source.network, header.source.network + 4), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(header.source.socket, 2);
    EXPECT_TRUE(TunnelFrame::isRegistrationAnswer(header));
    EXPECT_FALSE(TunnelFrame::isRegistrationRequest(header));
    // The odd packet type must come out again too, so the encoder has to write the field and not a
    // constant.
    EXPECT_EQ(encoded(header), kDosboxAnswer);
}

TEST(TunnelFrame, RefusesShortFramesAndLengthsThatDisagree) {
    Bytes frame = kDosboxAnswer;
    frame.push_back(0xAA);  // one byte more than the length field says
    struct Case {
        const char* what;
        size_t size;
    } cases[] = {{"empty", 0}, {"one byte", 1}, {"29 bytes", 29}, {"31 bytes, length 30", 31}};
    for (const Case& c : cases) {
        IpxHeader header;
        // The frame carries 0x55 in this field, so a decoder that filled the header before
        // refusing would overwrite 0x77.
        header.packetType = 0x77;
        EXPECT_FALSE(TunnelFrame::decodeHeader(frame.data(), c.size, header)) << c.what;
        EXPECT_EQ(header.packetType, 0x77) << c.what << ": header left untouched";
    }
    frame[3] = 31;
    IpxHeader header;
    EXPECT_TRUE(TunnelFrame::decodeHeader(frame.data(), 31, header));
    // 0x011F is 287, but its low byte alone is still 31, so a decoder that dropped the high byte
    // would accept this.
    frame[2] = 0x01;  // 0x011F: longer than what arrived
    EXPECT_FALSE(TunnelFrame::decodeHeader(frame.data(), 31, header));
}

// Byte tables laid out as checksum+length+control+type, destination, source.
// clang-format off
TEST(TunnelFrame, ControlFramesByteForByte) {
    // One buffer serves all the frames below, so each maker must write its zeros too, or the frame
    // before shows through.
    Bytes out(30);
    TunnelFrame::makeRegistrationRequest(out.data());
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0, 30, 0, 0,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2,
                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));

    const uint8_t assigned[6] = {127, 0, 0, 1, 0xC3, 0x50};
    const uint8_t hub[6] = {127, 0, 0, 1, 0, 0};
    TunnelFrame::makeRegistrationAnswer(assigned, hub, out.data());
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0, 30, 0, 0,
                          0, 0, 0, 0, 127, 0, 0, 1, 0xC3, 0x50, 0, 2,
                          0, 0, 0, 1, 127, 0, 0, 1, 0, 0, 0, 2}));

    TunnelFrame::makePing(out.data());
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0, 30, 0, 0,
                          0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2,
                          0, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
    IpxHeader ping = decoded(out);
    EXPECT_TRUE(TunnelFrame::isPing(ping));

    const uint8_t network[4] = {0, 0, 0, 0};
    // The answer goes to the ping's source node, but to socket 2 although the ping's own source
    // socket is 0.
    TunnelFrame::makePingAnswer(ping, network, assigned, out.data());
    EXPECT_EQ(out, (Bytes{0xFF, 0xFF, 0, 30, 0, 0,
                          0, 0, 0, 0, 2, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2,
                          0, 0, 0, 0, 127, 0, 0, 1, 0xC3, 0x50, 0, 0}));
    EXPECT_TRUE(TunnelFrame::isPingAnswer(decoded(out)));
}
// clang-format on

TEST(TunnelFrame, NodeIsTheIpv4AddressThenThePort) {
    uint8_t node[6];
    // The high byte goes first: 0xC0000207 gives 192, 0, 2, 7, and port 213 gives 0, 213.
    TunnelFrame::nodeFromEndpoint(UdpEndpoint{0xC0000207, 213}, node);
    EXPECT_EQ(Bytes(node, node + 6), (Bytes{192, 0, 2, 7, 0, 213}));
    EXPECT_EQ(TunnelFrame::endpointFromNode(node), (UdpEndpoint{0xC0000207, 213}));
}

TEST(TunnelFrame, RegistrationAnswerMustNotNameTheBroadcastNode) {
    const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t hub[6] = {};
    Bytes out(30);
    TunnelFrame::makeRegistrationAnswer(broadcast, hub, out.data());
    // The frame still decodes; only the predicate turns it down.
    EXPECT_FALSE(TunnelFrame::isRegistrationAnswer(decoded(out)));
}

}  // namespace
