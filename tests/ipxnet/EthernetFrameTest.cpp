#include "ipxnet/EthernetFrame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kTo[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kFrom[6] = {0x02, 0x16, 0x00, 0x00, 0x00, 0x02};

// A header-only IPX packet (length 30) from 00000001:021600000002:0452 to
// the broadcast node on socket 0452: what a SAP query's header looks like.
const Bytes kIpx = {0xFF, 0xFF, 0x00, 0x1E, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01,
                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x52, 0x00, 0x00,
                    0x00, 0x01, 0x02, 0x16, 0x00, 0x00, 0x00, 0x02, 0x04, 0x52};

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes padded(Bytes frame) {
    frame.resize(std::max<size_t>(frame.size(), 60), 0);
    return frame;
}

const Bytes kMacs = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x16, 0x00, 0x00, 0x00, 0x02};

// The four framings of kIpx byte for byte, as the other stacks put them on
// the wire: the type or the 802.3 length (which counts the LLC header and
// the packet, never the padding), the LLC or SNAP header, zero padding.
struct Framed {
    Framing framing;
    Bytes frame;
};
const Framed kFramed[] = {
    {Framing::EthernetII, padded(join({kMacs, {0x81, 0x37}, kIpx}))},
    {Framing::Raw8023, padded(join({kMacs, {0x00, 0x1E}, kIpx}))},
    {Framing::Llc8022, padded(join({kMacs, {0x00, 0x21, 0xE0, 0xE0, 0x03}, kIpx}))},
    {Framing::Snap,
     padded(join({kMacs, {0x00, 0x26, 0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x81, 0x37}, kIpx}))},
};

Bytes encoded(Framing framing, const Bytes& ipx) {
    Bytes out(EthernetFrame::kMaxFrame);
    size_t n =
        EthernetFrame::encode(framing, kTo, kFrom, ipx.data(), ipx.size(), out.data(), out.size());
    out.resize(n);
    return out;
}

TEST(EthernetFrame, EncodesEachFramingByteForByte) {
    for (const Framed& f : kFramed) {
        EXPECT_EQ(encoded(f.framing, kIpx), f.frame) << EthernetFrame::framingName(f.framing);
    }
}

TEST(EthernetFrame, DecodesEachFramingToThePacketWithoutItsPadding) {
    for (const Framed& f : kFramed) {
        EthernetPacket packet;
        ASSERT_EQ(EthernetFrame::decode(f.frame.data(), f.frame.size(), packet), FrameVerdict::Ipx)
            << EthernetFrame::framingName(f.framing);
        EXPECT_EQ(packet.framing, f.framing);
        EXPECT_EQ(Bytes(packet.ipx, packet.ipx + packet.ipxSize), kIpx)
            << EthernetFrame::framingName(f.framing) << ": the padding is not IPX data";
        EXPECT_EQ(Bytes(packet.source, packet.source + 6), Bytes(kFrom, kFrom + 6));
        EXPECT_EQ(Bytes(packet.destination, packet.destination + 6), Bytes(kTo, kTo + 6));
    }
}

// Sizes around the edges: odd, one byte past the padding, the largest
// packet each framing can carry in 1500 bytes, and one byte more.
TEST(EthernetFrame, RoundTripsEverySizeUpToWhatAFrameHolds) {
    for (const Framed& f : kFramed) {
        size_t most = 1500 - EthernetFrame::overhead(f.framing);
        for (size_t size : {size_t{30}, size_t{31}, size_t{47}, size_t{577}, most, most + 1}) {
            Bytes ipx(size);
            for (size_t i = 0; i < size; ++i) {
                ipx[i] = static_cast<uint8_t>(i * 7);
            }
            ipx[0] = 0xFF;
            ipx[1] = 0xFF;
            ipx[2] = static_cast<uint8_t>(size >> 8);
            ipx[3] = static_cast<uint8_t>(size);
            Bytes frame = encoded(f.framing, ipx);
            if (size > most) {
                EXPECT_TRUE(frame.empty()) << "a packet that needs two frames is refused";
                continue;
            }
            ASSERT_GE(frame.size(), EthernetFrame::kMinFrame);
            EthernetPacket packet;
            ASSERT_EQ(EthernetFrame::decode(frame.data(), frame.size(), packet), FrameVerdict::Ipx)
                << EthernetFrame::framingName(f.framing) << " " << size;
            EXPECT_EQ(packet.framing, f.framing);
            EXPECT_EQ(Bytes(packet.ipx, packet.ipx + packet.ipxSize), ipx);
        }
    }
}

TEST(EthernetFrame, EncodeRefusesABufferTooSmall) {
    Bytes out(59);
    EXPECT_EQ(EthernetFrame::encode(Framing::EthernetII, kTo, kFrom, kIpx.data(), kIpx.size(),
                                    out.data(), out.size()),
              0u);
}

// A raw 802.3 frame is told from an LLC one only by the 0xFFFF checksum
// (a bridged tunnel client may send another): one without it would reach
// the LAN as something else, so only the framings with a header of their
// own carry it.
TEST(EthernetFrame, OnlyAPacketWithoutAChecksumGoesRaw) {
    for (uint16_t checksum : {0xE0E0, 0xAAAA, 0x1234, 0xFFFE}) {
        Bytes ipx = kIpx;
        ipx[0] = static_cast<uint8_t>(checksum >> 8);
        ipx[1] = static_cast<uint8_t>(checksum);
        for (const Framed& f : kFramed) {
            Bytes frame = encoded(f.framing, ipx);
            std::string what = std::string(EthernetFrame::framingName(f.framing)) + " checksum " +
                               std::to_string(checksum);
            if (f.framing == Framing::Raw8023) {
                EXPECT_TRUE(frame.empty()) << what;
                continue;
            }
            EthernetPacket packet;
            ASSERT_EQ(EthernetFrame::decode(frame.data(), frame.size(), packet), FrameVerdict::Ipx)
                << what;
            EXPECT_EQ(Bytes(packet.ipx, packet.ipx + packet.ipxSize), ipx) << what;
        }
    }
}

// What the reader makes of frames that are not, or not quite, IPX. Each is
// a real frame of another protocol, or a sound frame made to lie.
TEST(EthernetFrame, TellsOtherProtocolsFromBrokenIpx) {
    auto withType = [](Bytes type, Bytes rest) { return join({kMacs, type, rest}); };
    struct Case {
        const char* what;
        Bytes frame;
        FrameVerdict verdict;
    } cases[] = {
        {"empty", {}, FrameVerdict::Runt},
        {"13 bytes", join({kMacs, {0x81}}), FrameVerdict::Runt},
        {"IPv4", padded(withType({0x08, 0x00}, {0x45, 0x00})), FrameVerdict::NotIpx},
        {"type 0x0600 and up but not IPX", padded(withType({0x06, 0x00}, {})),
         FrameVerdict::NotIpx},
        {"spanning tree (LLC 42 42)", padded(withType({0x00, 0x26}, {0x42, 0x42, 0x03})),
         FrameVerdict::NotIpx},
        {"SNAP of another type", padded(withType({0x00, 0x26}, {0xAA, 0xAA, 0x03, 0, 0, 0, 8, 6})),
         FrameVerdict::NotIpx},
        {"IPX DSAP, wrong SSAP", padded(withType({0x00, 0x21}, join({{0xE0, 0xF0, 0x03}, kIpx}))),
         FrameVerdict::WrongLlc},
        {"IPX SAPs, wrong control",
         padded(withType({0x00, 0x21}, join({{0xE0, 0xE0, 0x13}, kIpx}))), FrameVerdict::WrongLlc},
        {"SNAP SAP, wrong SSAP", padded(withType({0x00, 0x26}, {0xAA, 0xE0, 0x03, 0, 0, 0})),
         FrameVerdict::WrongLlc},
        {"802.3 length beyond the frame", padded(withType({0x01, 0x00}, kIpx)),
         FrameVerdict::LyingLength},
        {"IPX length beyond the frame",
         padded(withType({0x81, 0x37},
                         join({{0xFF, 0xFF, 0x01, 0x00}, Bytes(kIpx.begin() + 4, kIpx.end())}))),
         FrameVerdict::LyingLength},
        {"IPX length below a header",
         padded(withType({0x81, 0x37},
                         join({{0xFF, 0xFF, 0x00, 0x1D}, Bytes(kIpx.begin() + 4, kIpx.end())}))),
         FrameVerdict::LyingLength},
        {"IPX length past the 802.3 length, inside the padding",
         padded(withType({0x00, 0x1E},
                         join({{0xFF, 0xFF, 0x00, 0x20}, Bytes(kIpx.begin() + 4, kIpx.end())}))),
         FrameVerdict::LyingLength},
        {"full-sized, 802.3 length too short for an IPX header",
         padded(withType({0x00, 0x10}, kIpx)), FrameVerdict::Short},
        {"header only, type IPX", withType({0x81, 0x37}, {}), FrameVerdict::Runt},
        {"cut inside the IPX header",
         withType({0x81, 0x37}, Bytes(kIpx.begin(), kIpx.begin() + 20)), FrameVerdict::Runt},
        {"cut inside the SNAP header", withType({0x00, 0x05}, {0xAA, 0xAA, 0x03, 0, 0}),
         FrameVerdict::Runt},
        {"unpadded but whole (a virtual link)", withType({0x81, 0x37}, kIpx), FrameVerdict::Ipx},
        // 1501 bytes of IPX: whole, but past what any frame VANT sends holds.
        {"jumbo frame, IPX past the Ethernet maximum",
         withType({0x81, 0x37}, join({{0xFF, 0xFF, 0x05, 0xDD},
                                      Bytes(kIpx.begin() + 4, kIpx.end()),
                                      Bytes(1501 - kIpx.size(), 0)})),
         FrameVerdict::LyingLength},
    };
    for (const Case& c : cases) {
        EthernetPacket packet;
        packet.ipxSize = 77;
        EXPECT_EQ(EthernetFrame::decode(c.frame.data(), c.frame.size(), packet), c.verdict)
            << c.what;
        if (c.verdict != FrameVerdict::Ipx) {
            EXPECT_EQ(packet.ipxSize, 77u) << c.what << ": the packet is left alone";
        }
    }
}

// Every prefix of every framing's frame: never read past the end, and a
// packet is only ever the whole one.
TEST(EthernetFrame, EveryTruncationIsRefusedOrWhole) {
    for (const Framed& f : kFramed) {
        for (size_t size = 0; size < f.frame.size(); ++size) {
            Bytes cut(f.frame.begin(), f.frame.begin() + size);
            EthernetPacket packet;
            FrameVerdict verdict = EthernetFrame::decode(cut.data(), cut.size(), packet);
            if (verdict == FrameVerdict::Ipx) {
                EXPECT_EQ(Bytes(packet.ipx, packet.ipx + packet.ipxSize), kIpx);
            } else {
                EXPECT_NE(verdict, FrameVerdict::NotIpx)
                    << EthernetFrame::framingName(f.framing) << " cut to " << size;
            }
        }
    }
}

}  // namespace
