/*
 * Checks the SAP encoding and decoding functions on plain byte arrays, with no socket or endpoint
 * involved. Decoding goes in two steps: sapDecodeHead() judges the datagram and gives its length,
 * operation and source, then sapDecodeQuery() or sapDecodeEntry() reads from offset 32, behind the
 * 30-byte IPX header and the operation. Encoding writes the payload and the header area
 * separately. Many tests start from kGsq, threeEntryNsr() or vantResponse(), so a byte changed
 * there alters what several of them must expect.
 */
#include "sap/SapPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A GSQ for 0x9191 from node 00 11 22 33 44 55 on network 00 00 00 01,
// socket 0x4003, as the stack delivers it with its IPX header.
const Bytes kGsq = {
    0xFF, 0xFF, 0x00, 0x22, 0x00, 0x04,              // checksum, length 34, tc, type
    0x00, 0x00, 0x00, 0x00,                          // destination network
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x04, 0x52,  // destination node, socket
    0x00, 0x00, 0x00, 0x01,                          // source network
    0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x40, 0x03,  // source node, socket
    0x00, 0x01, 0x91, 0x91,                          // GSQ 0x9191
};

// Builds the 64 bytes of one response entry: type 2, name 48, network 4, node 6, socket 2 and hops
// 2, numbers with the most significant byte first. The name may have at most 48 characters, since
// it is copied into a field of that size.
Bytes entry(uint16_t type, const char* name, uint8_t lastNode, uint16_t socket, uint16_t hops) {
    Bytes e = {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type)};
    Bytes n(kSapNameSize, 0);
    std::memcpy(n.data(), name, std::strlen(name));
    e.insert(e.end(), n.begin(), n.end());
    Bytes tail = {0x00,
                  0x00,
                  0x00,
                  0x07,
                  0x02,
                  0x00,
                  0x00,
                  0x00,
                  0x00,
                  lastNode,
                  static_cast<uint8_t>(socket >> 8),
                  static_cast<uint8_t>(socket),
                  static_cast<uint8_t>(hops >> 8),
                  static_cast<uint8_t>(hops)};
    e.insert(e.end(), tail.begin(), tail.end());
    return e;
}

// An NSR with three entries (30 + 2 + 192 = 224 = 0x00E0 bytes).
Bytes threeEntryNsr() {
    // The header is borrowed from the query, so its length must be set anew. It has to match the
    // entries added, because sapDecodeHead() refuses a length beyond the bytes held.
    Bytes d(kGsq.begin(), kGsq.begin() + kIpxHeaderSize);
    d[2] = 0x00;
    d[3] = 0xE0;
    d.push_back(0x00);
    d.push_back(0x04);
    for (const Bytes& e :
         {entry(0x9191, "ZELB", 0x0A, 0x9191, 1), entry(0x0004, "FILES", 0x0B, 0x0451, 2),
          entry(0x0007, "PRINT", 0x0C, 0x8060, 16)}) {
        d.insert(d.end(), e.begin(), e.end());
    }
    return d;
}

SapPacket vantResponse() {
    SapPacket item;
    item.operation = kSapGeneralResponse;
    item.serviceType = 0x9191;
    item.setServerName("VANT");
    const uint8_t network[4] = {0x00, 0x00, 0x00, 0x01};
    const uint8_t node[6] = {0x7F, 0x00, 0x00, 0x01, 0xE0, 0x11};
    std::memcpy(item.serverAddress.network, network, 4);
    std::memcpy(item.serverAddress.node, node, 6);
    item.serverAddress.socket = 0x9191;
    item.hops = 1;
    std::memset(item.peer.node, 0xFF, 6);
    return item;
}

TEST(SapPacketTest, GeneralQueryHeadAndServiceType) {
    SapDatagramHead head;
    // The flag says that the length field has its most significant byte first.
    ASSERT_TRUE(sapDecodeHead(kGsq.data(), static_cast<int>(kGsq.size()), true, &head));
    EXPECT_EQ(head.length, 34);
    EXPECT_EQ(head.operation, kSapGeneralQuery);
    const uint8_t node[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(std::memcmp(head.source.node, node, 6), 0);
    EXPECT_EQ(head.source.network[3], 0x01);
    EXPECT_EQ(head.source.socket, 0x4003);
    EXPECT_EQ(sapDecodeQuery(kGsq.data() + 32), 0x9191);
}

TEST(SapPacketTest, NearestResponseEntriesDecodeInOrder) {
    Bytes d = threeEntryNsr();
    SapDatagramHead head;
    ASSERT_TRUE(sapDecodeHead(d.data(), static_cast<int>(d.size()), true, &head));
    EXPECT_EQ(head.length, 224);
    EXPECT_EQ(head.operation, kSapNearestResponse);
    struct Want {
        uint16_t type;
        const char* name;
        uint8_t lastNode;
        uint16_t socket;
        uint16_t hops;
    };
    const Want want[] = {{0x9191, "ZELB", 0x0A, 0x9191, 1},
                         {0x0004, "FILES", 0x0B, 0x0451, 2},
                         {0x0007, "PRINT", 0x0C, 0x8060, 16}};
    for (int i = 0; i < 3; ++i) {
        SapPacket item;
        // Entries lie back to back: they start at 32, 96 and 160, and the last ends at 224, the
        // length of the datagram.
        sapDecodeEntry(d.data() + 32 + i * kSapEntrySize, &item);
        EXPECT_EQ(item.serviceType, want[i].type) << i;
        EXPECT_STREQ(reinterpret_cast<const char*>(item.serverName), want[i].name) << i;
        EXPECT_EQ(item.serverAddress.network[3], 0x07) << i;
        EXPECT_EQ(item.serverAddress.node[0], 0x02) << i;
        EXPECT_EQ(item.serverAddress.node[5], want[i].lastNode) << i;
        EXPECT_EQ(item.serverAddress.socket, want[i].socket) << i;
        EXPECT_EQ(item.hops, want[i].hops) << i;
    }
}

TEST(SapPacketTest, LengthFieldByteOrderFollowsTheStackFamily) {
    Bytes d = kGsq;
    EXPECT_EQ(sapHeaderLength(d.data(), true), 34);
    // On a little-endian machine the two bytes become 22 00. Read in the other order they would
    // give 0x2200 = 8704, far beyond the 34 bytes held, so sapDecodeHead() below succeeds only if
    // it heeds the flag.
    uint16_t hostOrder = 34;
    std::memcpy(d.data() + 2, &hostOrder, 2);
    EXPECT_EQ(sapHeaderLength(d.data(), false), 34);
    SapDatagramHead head;
    EXPECT_TRUE(sapDecodeHead(d.data(), static_cast<int>(d.size()), false, &head));
}

TEST(SapPacketTest, UnreadableDatagramsAreRefused) {
    struct Case {
        const char* what;
        Bytes data;
        int held;  // -1: all of data
    };
    Bytes overLong = kGsq;
    overLong[3] = 0x23;
    Bytes underHeader = kGsq;
    underHeader[3] = 0x1F;
    Bytes unknownOp = kGsq;
    unknownOp[31] = 0x05;
    Bytes zeroOp = kGsq;
    zeroOp[31] = 0x00;
    Bytes queryNoType = kGsq;
    // 32 covers header and operation only. The service type is still in the buffer, but bytes that
    // the length does not count must not be used.
    queryNoType[3] = 0x20;
    Bytes shortResponse = threeEntryNsr();
    // 95 leaves 63 bytes for an entry of 64, although the buffer holds three whole ones: the
    // length field decides, not the buffer.
    shortResponse[3] = 32 + 63;
    const Case cases[] = {
        {"shorter than a header and an operation", kGsq, 31},
        {"length beyond the bytes held", overLong, -1},
        {"length below a header and an operation", underHeader, -1},
        {"operation 5", unknownOp, -1},
        {"operation 0", zeroOp, -1},
        {"query without its service type", queryNoType, -1},
        {"response without one whole entry", shortResponse, -1},
    };
    for (const Case& c : cases) {
        SapDatagramHead head;
        int held = c.held < 0 ? static_cast<int>(c.data.size()) : c.held;
        EXPECT_FALSE(sapDecodeHead(c.data.data(), held, true, &head)) << c.what;
    }
}

TEST(SapPacketTest, GeneralResponsePayloadLayout) {
    SapPacket item = vantResponse();
    uint8_t out[kSapResponseSize];
    ASSERT_EQ(sapEncodePayload(item, out), 66);
    // Operation, service type, then VANT. The name field runs from offset 4 to 51, so 43 more
    // zeros follow the one at offset 8.
    const Bytes start = {0x00, 0x02, 0x91, 0x91, 0x56, 0x41, 0x4E, 0x54, 0x00};
    EXPECT_EQ(Bytes(out, out + 9), start);
    EXPECT_EQ(Bytes(out + 9, out + 52), Bytes(43, 0x00));
    const Bytes tail = {0x00, 0x00, 0x00, 0x01, 0x7F, 0x00, 0x00,
                        0x01, 0xE0, 0x11, 0x91, 0x91, 0x00, 0x01};
    EXPECT_EQ(Bytes(out + 52, out + 66), tail);
}

TEST(SapPacketTest, QueryPayloadAndRefusedOperations) {
    SapPacket item;
    item.operation = kSapNearestQuery;
    item.serviceType = 0x9191;
    uint8_t out[kSapResponseSize];
    // The filler shows how far the encoder writes: a query must leave byte 4 alone, and a refused
    // operation must leave even the first byte alone.
    std::memset(out, 0xEE, sizeof out);
    ASSERT_EQ(sapEncodePayload(item, out), 4);
    EXPECT_EQ(Bytes(out, out + 5), (Bytes{0x00, 0x03, 0x91, 0x91, 0xEE}));
    for (uint16_t op : {0, 5, 0xFFFF}) {
        item.operation = op;
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(sapEncodePayload(item, out), -1) << op;
        EXPECT_EQ(out[0], 0xEE) << op;
    }
}

TEST(SapPacketTest, EncodedEntryDecodesToTheSameItem) {
    SapPacket item = vantResponse();
    // The text is 48 characters long, as many as the field has bytes. Index 47 is expected to be
    // zero below, so setServerName() must drop the final exclamation mark to keep a terminator.
    item.setServerName("A NAME OF FORTY-SEVEN CHARACTERS, NO MORE, NOPE!");
    uint8_t out[kSapResponseSize];
    ASSERT_EQ(sapEncodePayload(item, out), kSapResponseSize);
    SapPacket back;
    // Offset 2 skips the operation. An entry holds neither operation nor peer, so those two are
    // not compared.
    sapDecodeEntry(out + 2, &back);
    EXPECT_EQ(std::memcmp(back.serverName, item.serverName, kSapNameSize), 0);
    EXPECT_EQ(back.serverName[47], 0);
    EXPECT_EQ(back.serverAddress, item.serverAddress);
    EXPECT_EQ(back.serviceType, item.serviceType);
    EXPECT_EQ(back.hops, item.hops);
}

TEST(SapPacketTest, SendHeaderCarriesLengthAndDestination) {
    SapPacket item = vantResponse();
    uint8_t header[kIpxHeaderSize];
    sapEncodeSendHeader(item, kSapResponseSize, header);
    // 30 + 66: the caller passes the payload size alone, and the stored length includes the
    // header.
    EXPECT_EQ(sapSendHeaderLength(header), 96);
    EXPECT_EQ(Bytes(header + 6, header + 16),
              (Bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(SapPacketTest, PrintableNameEscapesWhatATerminalWouldObey) {
    struct Case {
        std::string name;
        const char* shown;
    };
    // Control bytes and the samples from 0x7F up must become \x and two hex digits. A backslash is
    // doubled, so a name that contains the text of an escape cannot look like one. A null shown
    // stands for 48 unchanged Ns.
    const Case cases[] = {
        {"ZELB", "ZELB"},
        {"\x1B[2J", "\\x1B[2J"},
        {"A\r\nDEBUG: forged", "A\\x0D\\x0ADEBUG: forged"},
        {"BACK\\SLASH", "BACK\\\\SLASH"},
        {"\x7F\x9B\xFF", "\\x7F\\x9B\\xFF"},
        {std::string(48, 'N'), nullptr},
    };
    for (const Case& c : cases) {
        uint8_t name[kSapNameSize + 4] = {};
        std::memcpy(name, c.name.data(), c.name.size());
        if (c.name.size() == kSapNameSize) {
            name[kSapNameSize] = 'X';  // past the field: must not be shown
        }
        char shown[kSapPrintableSize];
        sapPrintableName(name, shown);
        EXPECT_EQ(std::string(shown), c.shown ? std::string(c.shown) : std::string(48, 'N'));
    }
    uint8_t worst[kSapNameSize];
    // Each byte grows to four characters, so 48 * 4 = 192 plus the terminator must exactly fill
    // kSapPrintableSize.
    std::memset(worst, 0x01, sizeof worst);
    char shown[kSapPrintableSize];
    sapPrintableName(worst, shown);
    EXPECT_EQ(std::strlen(shown), static_cast<size_t>(kSapPrintableSize - 1));
}

TEST(SapPacketTest, NamesCompareByteForByteUpToFortyEight) {
    uint8_t a[kSapNameSize] = {};
    uint8_t b[kSapNameSize] = {};
    std::memcpy(a, "ZELB", 4);
    std::memcpy(b, "zelb", 4);
    EXPECT_FALSE(sapNamesEqual(a, b));
    std::memcpy(b, "ZELB", 4);
    EXPECT_TRUE(sapNamesEqual(a, b));
    // A name that merely begins with the other one is different.
    b[4] = 'X';
    EXPECT_FALSE(sapNamesEqual(a, b));
    // Neither name has a terminator now, so the comparison must end at the 48th byte.
    std::memset(a, 'Q', sizeof a);
    std::memset(b, 'Q', sizeof b);
    EXPECT_TRUE(sapNamesEqual(a, b));
}

}  // namespace
