#pragma once

#include <cstdint>

#include "ipxnet/IpxAddress.h"

// The Service Advertising Protocol's wire format, as pure functions over
// bytes. Every 16-bit field on the wire is most significant byte first;
// names, networks and nodes travel as they stand.

constexpr uint16_t kSapSocket = 0x452;
constexpr int kIpxHeaderSize = 30;
constexpr int kSapNameSize = 48;
// Service type, name, network, node, socket, hops.
constexpr int kSapEntrySize = 64;
// Operation and service type.
constexpr int kSapQuerySize = 4;
// Operation and one entry: this side never sends more than one.
constexpr int kSapResponseSize = 2 + kSapEntrySize;
// Hops that mean "this server is down".
constexpr uint16_t kSapHopsDown = 16;

enum SapOperation : uint16_t {
    kSapGeneralQuery = 1,
    kSapGeneralResponse = 2,
    kSapNearestQuery = 3,
    kSapNearestResponse = 4,
};

// One SAP item: a query or one entry of a response, with the datagram's
// sender (on reading) or destination (on writing) in peer.
struct SapPacket {
    uint16_t operation = 0;
    uint16_t serviceType = 0;
    uint8_t serverName[kSapNameSize] = {};
    IpxAddress serverAddress;
    uint16_t hops = 0;
    IpxAddress peer;

    // Copies at most 47 characters and zero-fills the rest, so the stored
    // name always ends in a zero.
    void setServerName(const char* name);
};

// What the 30-byte IPX header and the operation word at the start of a
// received datagram say.
struct SapDatagramHead {
    int length = 0;  // header included
    IpxAddress source;
    uint16_t operation = 0;
};

bool sapIsQuery(uint16_t operation);
bool sapIsResponse(uint16_t operation);
// "GSQ", "GSR", "NSQ", "NSR"; "???" for anything else.
const char* sapOperationName(uint16_t operation);
// 4 for a query, 66 for a response, -1 for an operation that is not SAP's.
int sapPayloadLength(uint16_t operation);

// Writes the item's payload (sapPayloadLength bytes) to out; -1 and nothing
// written for an operation other than 1-4.
int sapEncodePayload(const SapPacket& item, uint8_t* out);
// Lays out the 30-byte area that precedes a datagram in the send queue: the
// total length in host order, the destination network, node and socket.
void sapEncodeSendHeader(const SapPacket& item, int payloadLength, uint8_t* out);
// The total length, destination network and node of a send queue entry.
int sapSendHeaderLength(const uint8_t* header);

// The packet length field of a received IPX header: big-endian on the
// NT-family stacks (and on the tunnel), the stack's host order otherwise.
int sapHeaderLength(const uint8_t* header, bool ntFamily);
// Checks a received datagram of held bytes and reads its head. False when it
// is not one this side can read whole: shorter than a header and an
// operation, a length field below that or above held, an operation other
// than 1-4, a query without its service type or a response without one
// whole entry.
bool sapDecodeHead(const uint8_t* data, int held, bool ntFamily, SapDatagramHead* head);
// A query's service type (2 bytes).
uint16_t sapDecodeQuery(const uint8_t* data);
// One 64-byte response entry into serviceType, serverName, serverAddress and
// hops.
void sapDecodeEntry(const uint8_t* entry, SapPacket* item);

// The name as it may be shown on a log line or a screen: at most 48 bytes
// (a full name has no zero), backslash and every byte outside printable
// ASCII written as \\ or \xHH, so a name cannot carry terminal escapes or
// line breaks. out must hold kSapPrintableSize bytes.
constexpr int kSapPrintableSize = kSapNameSize * 4 + 1;
void sapPrintableName(const uint8_t* name, char* out);
// Byte-for-byte equality of two names of at most 48 characters, each ending
// at its first zero.
bool sapNamesEqual(const uint8_t* a, const uint8_t* b);
