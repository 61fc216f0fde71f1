/*
 * Drives EthernetLink with Ethernet frames built in memory and checks what it hands back: whether
 * a frame passed, its header, the notices, the replies and the LAN targets. headerOf fills an IPX
 * header, frameOf wraps it in a chosen framing, and hear feeds the bytes to a link and gathers the
 * results. A link remembers stations, their framings, its network number and its drop counts, so
 * the order of the hear calls within a test is part of what is tested. The tests share no link;
 * they have only constants in common.
 */
#include "ipxnet/EthernetLink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const uint8_t kOwn[6] = {0x02, 0x16, 0, 0, 0, 0x01};
const uint8_t kHostA[6] = {0x02, 0x16, 0, 0, 0, 0x0A};
const uint8_t kHostB[6] = {0x02, 0x16, 0, 0, 0, 0x0B};
const uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// Most significant byte first, which is why the notice about this network reads 0000BEEF.
const uint8_t kLanNetwork[4] = {0x00, 0x00, 0xBE, 0xEF};

// `network` goes into the source address, the side the learning test varies. The destination
// network and the length are not set here; frameOf fills in the length.
IpxHeader headerOf(const uint8_t to[6], uint16_t toSocket, const uint8_t from[6],
                   uint16_t fromSocket, const uint8_t network[4] = kLanNetwork) {
    IpxHeader header;
    std::memcpy(header.destination.node, to, 6);
    header.destination.socket = toSocket;
    std::memcpy(header.source.network, network, 4);
    std::memcpy(header.source.node, from, 6);
    header.source.socket = fromSocket;
    return header;
}

// A sound frame from `from` in `framing`, with a payload of `extra` bytes.
Bytes frameOf(Framing framing, const IpxHeader& shape, size_t extra = 4) {
    IpxHeader header = shape;
    // The IPX length counts its own 30-byte header, so the default 4 payload bytes give 34 and an
    // `extra` of 0 gives a bare header of 30.
    header.length = static_cast<uint16_t>(30 + extra);
    Bytes ipx(header.length, 0x5A);
    TunnelFrame::encodeHeader(header, ipx.data());
    // encode writes into a buffer of the caller's and returns the bytes used, so the buffer starts
    // at the largest frame size and is then cut down. Shrinking a vector keeps the bytes at its
    // front.
    Bytes frame(EthernetFrame::kMaxFrame);
    frame.resize(EthernetFrame::encode(framing, header.destination.node, header.source.node,
                                       ipx.data(), ipx.size(), frame.data(), frame.size()));
    return frame;
}

// The result of one hear call. `out` is worth reading even when `passed` is false, since a refused
// frame can still leave a notice there.
struct Heard {
    bool passed;
    IpxHeader header;
    RouteResult out;
};

Heard hear(EthernetLink& link, const Bytes& frame) {
    Heard heard;
    EthernetPacket packet;
    heard.passed = link.hear(frame.data(), frame.size(), packet, heard.header, heard.out);
    return heard;
}

// Keeps the order and any repeats of toLan, so comparing the result also checks that no framing is
// sent twice.
std::vector<Framing> framingsOf(const RouteResult& out) {
    std::vector<Framing> framings;
    for (const LanTarget& target : out.toLan) {
        framings.push_back(target.framing);
    }
    return framings;
}

const Framing kAll[] = {Framing::EthernetII, Framing::Raw8023, Framing::Llc8022, Framing::Snap};

// In auto each station is answered in the framing it was last heard in.
TEST(EthernetLink, AutoAnswersEachStationInItsOwnFraming) {
    for (Framing framing : kAll) {
        // A fresh link for each framing, so the answer can only come from the one frame heard
        // below. std::nullopt selects auto, and nullptr leaves the network number to be learned.
        EthernetLink link(kOwn, std::nullopt, nullptr, "eth0");
        ASSERT_TRUE(hear(link, frameOf(framing, headerOf(kOwn, 0x4000, kHostA, 0x4001))).passed);
        RouteResult out;
        link.sendOwn(headerOf(kHostA, 0x4001, kOwn, 0x4000), out);
        ASSERT_EQ(out.toLan.size(), 1u);
        EXPECT_EQ(out.toLan[0].framing, framing) << EthernetFrame::framingName(framing);
        EXPECT_EQ(Bytes(out.toLan[0].node, out.toLan[0].node + 6), Bytes(kHostA, kHostA + 6));
    }
}

TEST(EthernetLink, AutoBroadcastsInEveryFramingHeardAndEthernetIIBeforeThat) {
    EthernetLink link(kOwn, std::nullopt, nullptr, "eth0");
    IpxHeader broadcast = headerOf(kBroadcast, 0x452, kOwn, 0x452);
    RouteResult before;
    link.sendOwn(broadcast, before);
    EXPECT_EQ(framingsOf(before), std::vector<Framing>{Framing::EthernetII});

    hear(link, frameOf(Framing::Snap, headerOf(kBroadcast, 0x452, kHostA, 0x452)));
    hear(link, frameOf(Framing::Raw8023, headerOf(kBroadcast, 0x452, kHostB, 0x452)));
    RouteResult after;
    link.sendOwn(broadcast, after);
    // Snap was heard first but comes second here, so the order is not that of hearing. Ethernet II
    // is gone: it stood in only while nothing had been heard.
    EXPECT_EQ(framingsOf(after), (std::vector<Framing>{Framing::Raw8023, Framing::Snap}));
    EXPECT_FALSE(after.deliverLocal) << "our own broadcast is not heard back";

    // A station that changes its framing is answered in the new one.
    hear(link, frameOf(Framing::EthernetII, headerOf(kOwn, 0x4000, kHostA, 0x4001)));
    // The newer frame replaces what was known of host A, last heard in Snap, and leaves host B's
    // entry alone.
    EXPECT_EQ(link.framingOf(kHostA), Framing::EthernetII);
    EXPECT_EQ(link.framingOf(kHostB), Framing::Raw8023);
}

// Set to one framing, the link hears only it, as a real stack would, and
// says once per framing what it is missing.
TEST(EthernetLink, AFixedFramingIgnoresTheOthersAndSaysSoOnce) {
    EthernetLink link(kOwn, Framing::Llc8022, nullptr, "eth0");
    IpxHeader toUs = headerOf(kOwn, 0x4000, kHostA, 0x4001);
    Heard first = hear(link, frameOf(Framing::EthernetII, toUs));
    EXPECT_FALSE(first.passed);
    ASSERT_EQ(first.out.notices.size(), 1u);
    EXPECT_EQ(first.out.notices[0],
              "IPX: Heard IPX in Ethernet II framing on eth0, which is set to 802.2 LLC; those "
              "stations are not heard");
    // The same framing a second time is still refused but adds no further notice.
    EXPECT_TRUE(hear(link, frameOf(Framing::EthernetII, toUs)).out.notices.empty());
    EXPECT_TRUE(hear(link, frameOf(Framing::Llc8022, toUs)).passed);

    RouteResult out;
    link.sendOwn(headerOf(kBroadcast, 0x452, kOwn, 0x452), out);
    EXPECT_EQ(framingsOf(out), std::vector<Framing>{Framing::Llc8022});
}

TEST(EthernetLink, LearnsTheNetworkNumberOnceUnlessItIsSet) {
    const uint8_t zero[4] = {};
    const uint8_t other[4] = {0, 0, 0, 7};
    EthernetLink learning(kOwn, std::nullopt, nullptr, "eth0");
    // The parentheses matter: Bytes(4, 0) is four zero bytes, while Bytes{4, 0} would be the two
    // bytes 4 and 0.
    EXPECT_EQ(Bytes(learning.ownNetwork(), learning.ownNetwork() + 4), Bytes(4, 0));
    hear(learning, frameOf(Framing::EthernetII, headerOf(kBroadcast, 0x452, kHostA, 0x452, zero)));
    EXPECT_EQ(Bytes(learning.ownNetwork(), learning.ownNetwork() + 4), Bytes(4, 0))
        << "network 0 is 'this network', not a number to learn";
    Heard heard =
        hear(learning, frameOf(Framing::EthernetII, headerOf(kBroadcast, 0x452, kHostA, 0x452)));
    EXPECT_EQ(Bytes(learning.ownNetwork(), learning.ownNetwork() + 4),
              Bytes(kLanNetwork, kLanNetwork + 4));
    ASSERT_EQ(heard.out.notices.size(), 1u);
    EXPECT_EQ(heard.out.notices[0], "IPX: Ethernet eth0 is IPX network 0000BEEF");
    hear(learning, frameOf(Framing::EthernetII, headerOf(kBroadcast, 0x452, kHostB, 0x452, other)));
    // The last byte is enough to tell the two numbers apart: 0xEF from the first one learned, 7
    // from `other`.
    EXPECT_EQ(learning.ownNetwork()[3], 0xEF) << "the first number heard stays";

    // With a number given to the constructor, hearing 0000BEEF changes nothing.
    EthernetLink set(kOwn, std::nullopt, other, "eth0");
    hear(set, frameOf(Framing::EthernetII, headerOf(kBroadcast, 0x452, kHostA, 0x452)));
    EXPECT_EQ(Bytes(set.ownNetwork(), set.ownNetwork() + 4), Bytes(other, other + 4));
}

TEST(EthernetLink, DeliversWhatIsForUsAndDropsWhatClaimsToBeUs) {
    EthernetLink link(kOwn, std::nullopt, nullptr, "eth0");
    // `passed` is the verdict of hear and `delivered` that of receive. A frame for another station
    // shows the difference: it passes the first and is not delivered by the second.
    struct Case {
        const char* what;
        IpxHeader header;
        bool passed;
        bool delivered;
    } cases[] = {
        {"to us", headerOf(kOwn, 0x4000, kHostA, 0x4001), true, true},
        {"a broadcast", headerOf(kBroadcast, 0x452, kHostA, 0x452), true, true},
        {"to another station", headerOf(kHostB, 0x4000, kHostA, 0x4001), true, false},
        {"from our own node", headerOf(kBroadcast, 0x452, kOwn, 0x452), false, false},
    };
    for (const Case& c : cases) {
        Heard heard = hear(link, frameOf(Framing::EthernetII, c.header));
        EXPECT_EQ(heard.passed, c.passed) << c.what;
        // receive works on the decoded header, so it is called only for a frame that passed. For
        // the frame from our own node deliverLocal therefore shows what hear left in it.
        if (heard.passed) {
            link.receive(heard.header, heard.out);
        }
        EXPECT_EQ(heard.out.deliverLocal, c.delivered) << c.what;
    }
}

// `ipxnet ping` is a broadcast from socket 2 to socket 2: every station
// answers its sender, in the framing the ping came in.
TEST(EthernetLink, AnswersAnEchoRequestToItsSender) {
    EthernetLink link(kOwn, std::nullopt, kLanNetwork, "eth0");
    // An `extra` of 0 makes the request a bare 30-byte IPX header with no payload.
    Heard heard = hear(link, frameOf(Framing::Snap, headerOf(kBroadcast, 2, kHostA, 2), 0));
    ASSERT_TRUE(heard.passed);
    link.receive(heard.header, heard.out);
    EXPECT_FALSE(heard.out.deliverLocal);
    ASSERT_EQ(heard.out.lanReplies.size(), 1u);
    const LanReply& reply = heard.out.lanReplies[0];
    EXPECT_EQ(reply.to.framing, Framing::Snap);
    EXPECT_EQ(Bytes(reply.to.node, reply.to.node + 6), Bytes(kHostA, kHostA + 6));
    IpxHeader answer;
    // The reply holds the IPX bytes alone; the framing and station to wrap them for are kept
    // beside them in reply.to.
    ASSERT_TRUE(TunnelFrame::decodeHeader(reply.frame, sizeof reply.frame, answer));
    EXPECT_EQ(Bytes(answer.destination.node, answer.destination.node + 6),
              Bytes(kHostA, kHostA + 6));
    EXPECT_EQ(answer.destination.socket, 2);
    EXPECT_EQ(Bytes(answer.source.node, answer.source.node + 6), Bytes(kOwn, kOwn + 6));

    // Its answer (not a broadcast) is not answered again.
    Heard back = hear(link, frameOf(Framing::Snap, headerOf(kOwn, 2, kHostA, 2), 0));
    link.receive(back.header, back.out);
    EXPECT_TRUE(back.out.lanReplies.empty());
}

// Broken frames are counted by kind; the 1st, 10th, 100th... of each kind
// are reported, so a flood costs a few lines and is still seen.
TEST(EthernetLink, CountsBrokenFramesAndReportsThemSparingly) {
    EthernetLink link(kOwn, std::nullopt, nullptr, "eth0");
    // Bytes 12 and 13 hold the 802.3 length, high byte first. Raising the high byte to 5 adds 1280
    // to the low byte, and the total has to stay within 1500 to be read as a length at all.
    Bytes lying = frameOf(Framing::Llc8022, headerOf(kOwn, 0x4000, kHostA, 0x4001));
    lying[12] = 0x05;  // an 802.3 length of 1280 in a short frame
    std::vector<std::string> notices;
    // One hundred rounds is the smallest number that reaches the third report, after those at 1
    // and 10.
    for (int i = 0; i < 100; ++i) {
        Heard heard = hear(link, lying);
        EXPECT_FALSE(heard.passed);
        notices.insert(notices.end(), heard.out.notices.begin(), heard.out.notices.end());
    }
    EXPECT_EQ(link.dropped(FrameVerdict::LyingLength), 100u);
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[0],
              "IPX: Dropped an Ethernet frame from 02:16:00:00:00:0A on eth0: a length that does "
              "not fit the frame (1 so far)");
    EXPECT_NE(notices[1].find("(10 so far)"), std::string::npos);
    EXPECT_NE(notices[2].find("(100 so far)"), std::string::npos);

    Bytes ip = lying;
    // 0x0800 is the EtherType of IPv4. At 2048 it is too large for an 802.3 length, so the frame
    // is no longer a lying one but another protocol's.
    ip[12] = 0x08;
    ip[13] = 0x00;
    EXPECT_TRUE(hear(link, ip).out.notices.empty()) << "other protocols are not counted";
    EXPECT_EQ(link.dropped(FrameVerdict::NotIpx), 0u);
    // Ten bytes end before the 14-byte Ethernet header is complete.
    Bytes runt(Bytes(lying.begin(), lying.begin() + 10));
    hear(link, runt);
    EXPECT_EQ(link.dropped(FrameVerdict::Runt), 1u);
}

// Forged source nodes cannot grow the table past its bound; stations past
// it are answered in the default framing.
TEST(EthernetLink, TheStationTableIsBounded) {
    EthernetLink link(kOwn, std::nullopt, nullptr, "eth0");
    uint8_t forged[6] = {0x02, 0, 0, 0, 0, 0};
    // The <= is deliberate: it sends kMaxStations + 1 different nodes, so the last one meets a
    // full table. `forged` still holds that node after the loop.
    for (size_t i = 0; i <= EthernetLink::kMaxStations; ++i) {
        forged[3] = static_cast<uint8_t>(i >> 16);
        forged[4] = static_cast<uint8_t>(i >> 8);
        forged[5] = static_cast<uint8_t>(i);
        hear(link, frameOf(Framing::Snap, headerOf(kOwn, 0x4000, forged, 0x4001)));
    }
    EXPECT_FALSE(link.framingOf(forged).has_value());
    // Clearing the low bytes leads back to a node heard early on. It is still known, so a full
    // table turns newcomers away rather than dropping older entries.
    forged[4] = 0;
    forged[5] = 0;
    EXPECT_EQ(link.framingOf(forged), Framing::Snap);
}

}  // namespace
