/*
 * Checks the packet format by itself, without sockets or threads. Encoders are compared byte by
 * byte with expected packets and tried in a buffer one byte too small; the walk is run over a
 * datagram of several packets and a cut one. Reading has two stages: cirxNextPacket splits off a
 * packet by its length field and returns the bytes it used, or 0 at the end, and a reader for one
 * type then checks type and payload length before it fills in its values. Encoders and readers are
 * also joined to show that values survive the round trip.
 */
#include "ipx/CirxPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Encoder = std::function<int(uint8_t*, int)>;

// One encoder call with its arguments already bound. The two that are left are the output buffer
// and its room in bytes; the result is the number of bytes written, or -1 when the room is too
// small.
struct EncodeCase {
    const char* what;
    Encoder encode;
    Bytes expected;
};

// The expected bytes follow one layout: payload length, sequence, type, circuit, two zero bytes,
// then the payload. The length leaves out the 8 header bytes, so the DATA case with three bytes of
// payload starts 00 03 and is 11 bytes long. Numbers are big-endian, apart from the header
// sequence of the gateway's ACK.
TEST(CirxPacketTest, EncodersWriteTheWireBytes) {
    const uint8_t data[3] = {0x41, 0xFF, 0x00};
    const EncodeCase cases[] = {
        {"connection request",
         [](uint8_t* o, int r) { return cirxConnectRequest(o, r, 1, "ZELB"); },
         {0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 'Z', 'E', 'L', 'B', 0x00}},
        {"gateway ACK, header sequence little-endian",
         [](uint8_t* o, int r) { return cirxGatewayAck(o, r, 3, 0x0102); },
         {0x00, 0x04, 0x02, 0x01, 0x02, 0x03, 0x00, 0x00, 0x01, 0x02, 0xE0, 0x00}},
        {"gateway ACK on circuit 0",
         [](uint8_t* o, int r) { return cirxGatewayAck(o, r, 0, 0xABCD); },
         {0x00, 0x04, 0xCD, 0xAB, 0x02, 0x00, 0x00, 0x00, 0xAB, 0xCD, 0xE0, 0x00}},
        {"control after accept",
         [](uint8_t* o, int r) { return cirxControl(o, r, 1, 3, 0xE0, 0); },
         {0x00, 0x02, 0x00, 0x01, 0x04, 0x03, 0x00, 0x00, 0xE0, 0x00}},
        {"data",
         [&](uint8_t* o, int r) { return cirxData(o, r, 0x1234, 7, data, 3); },
         {0x00, 0x03, 0x12, 0x34, 0x05, 0x07, 0x00, 0x00, 0x41, 0xFF, 0x00}},
        {"empty data",
         [](uint8_t* o, int r) { return cirxData(o, r, 9, 1, nullptr, 0); },
         {0x00, 0x00, 0x00, 0x09, 0x05, 0x01, 0x00, 0x00}},
        {"accept",
         [](uint8_t* o, int r) { return cirxAccept(o, r, 0x0203, 3, 0x0405); },
         {0x00, 0x03, 0x02, 0x03, 0x01, 0x00, 0x00, 0x00, 0x03, 0x04, 0x05}},
        {"host ACK, header sequence big-endian",
         [](uint8_t* o, int r) { return cirxAck(o, r, 0x0102, 4, 0x0304, 0xE000); },
         {0x00, 0x04, 0x01, 0x02, 0x02, 0x04, 0x00, 0x00, 0x03, 0x04, 0xE0, 0x00}},
        {"nack",
         [](uint8_t* o, int r) { return cirxNack(o, r, 5, 2, 0x0010, 0x0001); },
         {0x00, 0x04, 0x00, 0x05, 0x03, 0x02, 0x00, 0x00, 0x00, 0x10, 0x00, 0x01}},
    };
    for (const EncodeCase& c : cases) {
        // The longest case has 13 bytes, so out[n] lies inside the buffer and still holds 0xEE if
        // the encoder stopped where it should.
        uint8_t out[32];
        std::memset(out, 0xEE, sizeof out);
        int n = c.encode(out, sizeof out);
        ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.what;
        EXPECT_EQ(Bytes(out, out + n), c.expected) << c.what;
        EXPECT_EQ(out[n], 0xEE) << c.what << ": wrote past the packet";

        // One byte short of the room it needs: nothing written at all.
        std::memset(out, 0xEE, sizeof out);
        // For empty data this leaves 7 bytes of room, so the header alone is enough to be refused.
        EXPECT_EQ(c.encode(out, n - 1), -1) << c.what;
        EXPECT_EQ(out[0], 0xEE) << c.what;
    }
}

TEST(CirxPacketTest, WalkFindsEveryPacketAndStopsAtATruncatedOne) {
    Bytes datagram = {// ACK for 1, clear-to-send
                      0x00, 0x04, 0x00, 0x07, 0x02, 0x03, 0x00, 0x00, 0x00, 0x01, 0x80, 0x00,
                      // DATA "hi" (bytes 6-7 non-zero: ignored)
                      0x00, 0x02, 0x00, 0x09, 0x05, 0x03, 0x12, 0x34, 'h', 'i',
                      // a DATA that says 5 bytes and has 3
                      0x00, 0x05, 0x00, 0x0A, 0x05, 0x03, 0x00, 0x00, 'a', 'b', 'c'};
    const uint8_t* p = datagram.data();
    int left = static_cast<int>(datagram.size());
    CirxPacket packet;

    // 8 header bytes and 4 of payload give 12, which is how far the caller has to move on; the
    // function itself keeps no position.
    ASSERT_EQ(cirxNextPacket(p, left, &packet), 12);
    EXPECT_EQ(packet.type, CirxPacket::kAck);
    EXPECT_EQ(packet.sequence, 7);
    EXPECT_EQ(packet.circuit, 3);
    uint16_t acked = 0, word = 0;
    ASSERT_TRUE(cirxReadAck(packet, &acked, &word));
    EXPECT_EQ(acked, 1);
    EXPECT_EQ(word, 0x8000);
    p += 12;
    left -= 12;

    ASSERT_EQ(cirxNextPacket(p, left, &packet), 10);
    EXPECT_EQ(packet.type, CirxPacket::kData);
    EXPECT_EQ(packet.length, 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.payload), 2), "hi");
    p += 10;
    left -= 10;

    // The last packet needs 8 + 5 = 13 bytes and 11 are left, so it is not handed out in part.
    EXPECT_EQ(cirxNextPacket(p, left, &packet), 0);
    EXPECT_EQ(cirxNextPacket(p, 7, &packet), 0) << "fewer than 8 bytes";
    EXPECT_EQ(cirxNextPacket(p, 0, &packet), 0);
}

TEST(CirxPacketTest, ReadersRefuseWrongLengthsAndTypes) {
    struct Case {
        const char* what;
        Bytes packet;
        bool accept, ack, nack, control;
    };
    const Case cases[] = {
        {"accept of 3", {0, 3, 0, 1, 1, 0, 0, 0, 3, 0, 1}, true, false, false, false},
        {"accept of 2", {0, 2, 0, 1, 1, 0, 0, 0, 3, 0}, false, false, false, false},
        {"ack of 4", {0, 4, 0, 1, 2, 0, 0, 0, 0, 1, 0, 0}, false, true, false, false},
        {"ack of 5", {0, 5, 0, 1, 2, 0, 0, 0, 0, 1, 0, 0, 0}, false, false, false, false},
        {"nack of 4", {0, 4, 0, 1, 3, 0, 0, 0, 0, 1, 0, 0}, false, false, true, false},
        {"nack of 3", {0, 3, 0, 1, 3, 0, 0, 0, 0, 1, 0}, false, false, false, false},
        {"control of 2", {0, 2, 0, 1, 4, 0, 0, 0, 0x20, 0}, false, false, false, true},
        {"control of 1", {0, 1, 0, 1, 4, 0, 0, 0, 0x20}, false, false, false, false},
        {"control of 3", {0, 3, 0, 1, 4, 0, 0, 0, 0x20, 0, 0}, false, false, false, false},
    };
    for (const Case& c : cases) {
        CirxPacket p;
        // The walk accepts even the wrong lengths, since length field and byte count agree.
        // Judging whether a length suits the type is left to the readers below.
        ASSERT_EQ(cirxNextPacket(c.packet.data(), static_cast<int>(c.packet.size()), &p),
                  static_cast<int>(c.packet.size()))
            << c.what;
        uint8_t b1, b2;
        uint16_t w1, w2;
        // Each packet goes through all four readers, so a reader must also refuse a well-formed
        // packet of another type. An ACK and a NACK both have 4 bytes of payload and differ in the
        // type alone.
        EXPECT_EQ(cirxReadAccept(p, &b1, &w1), c.accept) << c.what;
        EXPECT_EQ(cirxReadAck(p, &w1, &w2), c.ack) << c.what;
        EXPECT_EQ(cirxReadNack(p, &w1, &w2), c.nack) << c.what;
        EXPECT_EQ(cirxReadControl(p, &b1, &b2), c.control) << c.what;
    }
}

TEST(CirxPacketTest, HostPacketsReadBackAsTheyWereWritten) {
    uint8_t buf[16];
    CirxPacket p;

    ASSERT_GT(cirxAccept(buf, sizeof buf, 1, 0, 0xBEEF), 0);
    // The buffer has 16 bytes but the result is 11: the size comes from the packet's length field,
    // and what lies behind it is left for the next call.
    ASSERT_EQ(cirxNextPacket(buf, sizeof buf, &p), 11);
    // Starts at a value other than the expected 0, so that the reader has to store the line.
    uint8_t line = 9;
    uint16_t resp = 0;
    ASSERT_TRUE(cirxReadAccept(p, &line, &resp));
    EXPECT_EQ(line, 0);
    EXPECT_EQ(resp, 0xBEEF);

    ASSERT_GT(cirxControl(buf, sizeof buf, 2, 5, 0xA0, 1), 0);
    ASSERT_EQ(cirxNextPacket(buf, sizeof buf, &p), 10);
    uint8_t control = 0, ack = 0;
    ASSERT_TRUE(cirxReadControl(p, &control, &ack));
    EXPECT_EQ(control, 0xA0);
    EXPECT_EQ(ack, 1);
    EXPECT_EQ(p.circuit, 5);
}

TEST(CirxPacketTest, LargestLengthFieldIsReadUnsigned) {
    // 0xFFFF in the length field must not read as -1 and pass the bounds check.
    Bytes bytes = {0xFF, 0xFF, 0, 1, 5, 1, 0, 0, 1, 2, 3};
    CirxPacket p;
    // Read as unsigned, the packet needs 65535 + 8 bytes. Read as -1 it would need 7, which fits
    // into the 11 present.
    EXPECT_EQ(cirxNextPacket(bytes.data(), static_cast<int>(bytes.size()), &p), 0);
}

}  // namespace
