/*
 * Translates between SapPacket and the bytes of SAP datagrams, keeping no state of its own. For
 * sending, sapEncodeSendHeader and sapEncodePayload fill adjoining parts of one send queue entry.
 * For receiving, sapDecodeHead does the length and operation checks, and sapDecodeQuery and
 * sapDecodeEntry then read without checking, so they may be called only on bytes known to be
 * there. Names stay raw 48-byte fields until sapPrintableName escapes them for display.
 */
#include "sap/SapPacket.h"

#include <cstdio>
#include <cstring>

namespace {

// Writing byte by byte works on any host order and at odd addresses: 0x0452 becomes 04 52.
void putWord(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
}

uint16_t getWord(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Offsets in the 30-byte IPX header.
constexpr int kLengthAt = 2;
// Each address is 4 bytes of network, 6 of node and 2 of socket, hence 6, 10, 16 and then 18 for
// the source. SapEndpoint::sendOne uses 6 and 10 as plain numbers, so they must change together.
constexpr int kDestNetworkAt = 6;
constexpr int kDestNodeAt = 10;
constexpr int kDestSocketAt = 16;
constexpr int kSourceNetworkAt = 18;
constexpr int kSourceNodeAt = 22;
constexpr int kSourceSocketAt = 28;

// Offsets in a 64-byte response entry.
constexpr int kEntryNameAt = 2;
// The 48-byte name starting at 2 ends at 50; network, node, socket and hops follow without gaps
// and end at 64, kSapEntrySize.
constexpr int kEntryNetworkAt = 50;
constexpr int kEntryNodeAt = 54;
constexpr int kEntrySocketAt = 60;
constexpr int kEntryHopsAt = 62;

void encodeEntry(const SapPacket& item, uint8_t* p) {
    putWord(p, item.serviceType);
    std::memcpy(p + kEntryNameAt, item.serverName, kSapNameSize);
    std::memcpy(p + kEntryNetworkAt, item.serverAddress.network, 4);
    std::memcpy(p + kEntryNodeAt, item.serverAddress.node, 6);
    putWord(p + kEntrySocketAt, item.serverAddress.socket);
    putWord(p + kEntryHopsAt, item.hops);
}

// The backslash is left out so that sapPrintableName can double it; otherwise a name containing
// the text \x41 would look like an escaped byte.
bool printable(uint8_t c) {
    return c >= 0x20 && c < 0x7F && c != '\\';
}

}  // namespace

void SapPacket::setServerName(const char* name) {
    // strncpy fills just the first 47 bytes, so the last one gets its zero here.
    std::memset(serverName, 0, sizeof serverName);
    std::strncpy(reinterpret_cast<char*>(serverName), name, kSapNameSize - 1);
}

bool sapIsQuery(uint16_t operation) {
    return operation == kSapGeneralQuery || operation == kSapNearestQuery;
}

bool sapIsResponse(uint16_t operation) {
    return operation == kSapGeneralResponse || operation == kSapNearestResponse;
}

const char* sapOperationName(uint16_t operation) {
    static const char* const names[] = {"GSQ", "GSR", "NSQ", "NSR"};
    if (operation >= 1 && operation <= 4) {
        return names[operation - 1];
    }
    return "???";
}

int sapPayloadLength(uint16_t operation) {
    if (sapIsQuery(operation)) {
        return kSapQuerySize;
    }
    return sapIsResponse(operation) ? kSapResponseSize : -1;
}

// out needs room for 4 bytes for a query or 66 for a response: the operation word, then the
// service type or one whole entry.
int sapEncodePayload(const SapPacket& item, uint8_t* out) {
    int length = sapPayloadLength(item.operation);
    if (length < 0) {
        return -1;
    }
    putWord(out, item.operation);
    if (sapIsQuery(item.operation)) {
        putWord(out + 2, item.serviceType);
    } else {
        encodeEntry(item, out + 2);
    }
    return length;
}

void sapEncodeSendHeader(const SapPacket& item, int payloadLength, uint8_t* out) {
    // Clears the fields not set below, the source address among them. This area is never sent: the
    // endpoint takes the length and destination from it and sends what follows.
    std::memset(out, 0, kIpxHeaderSize);
    // Read back only by this process, so it stays in host order.
    uint16_t total = static_cast<uint16_t>(kIpxHeaderSize + payloadLength);
    std::memcpy(out + kLengthAt, &total, 2);
    std::memcpy(out + kDestNetworkAt, item.peer.network, 4);
    std::memcpy(out + kDestNodeAt, item.peer.node, 6);
    putWord(out + kDestSocketAt, item.peer.socket);
}

int sapSendHeaderLength(const uint8_t* header) {
    uint16_t total = 0;
    // Must mirror the memcpy in sapEncodeSendHeader. On a little-endian host a total of 96 is
    // stored as 60 00, which getWord would read as 24576.
    std::memcpy(&total, header + kLengthAt, 2);
    return total;
}

int sapHeaderLength(const uint8_t* header, bool ntFamily) {
    if (ntFamily) {
        return getWord(header + kLengthAt);
    }
    uint16_t raw = 0;
    std::memcpy(&raw, header + kLengthAt, 2);
    return raw;
}

bool sapDecodeHead(const uint8_t* data, int held, bool ntFamily, SapDatagramHead* head) {
    // Has to come first, since the length field and the operation word are read from these 32
    // bytes.
    if (held < kIpxHeaderSize + 2) {
        return false;
    }
    int length = sapHeaderLength(data, ntFamily);
    // Holding more than the length is fine: the surplus is link padding on arrival, or the next
    // datagrams when readPacket passes the whole queue.
    if (length < kIpxHeaderSize + 2 || length > held) {
        return false;
    }
    uint16_t operation = getWord(data + kIpxHeaderSize);
    // A response with one entry has length 96 and body 64; one with seven has length 480 and body
    // 448. Only the first entry is required to be whole, and readEntry discards a partial one at
    // the end.
    int body = length - kIpxHeaderSize - 2;
    bool whole =
        (sapIsQuery(operation) && body >= 2) || (sapIsResponse(operation) && body >= kSapEntrySize);
    if (!whole) {
        return false;
    }
    // head is written only after every check has passed, so it is unchanged when the result is
    // false.
    head->length = length;
    head->operation = operation;
    std::memcpy(head->source.network, data + kSourceNetworkAt, 4);
    std::memcpy(head->source.node, data + kSourceNodeAt, 6);
    head->source.socket = getWord(data + kSourceSocketAt);
    return true;
}

uint16_t sapDecodeQuery(const uint8_t* data) {
    return getWord(data);
}

// The caller must have 64 bytes at entry. The name is copied as it stands and may lack a zero, so
// it should be handled through sapNamesEqual or sapPrintableName.
void sapDecodeEntry(const uint8_t* entry, SapPacket* item) {
    item->serviceType = getWord(entry);
    std::memcpy(item->serverName, entry + kEntryNameAt, kSapNameSize);
    std::memcpy(item->serverAddress.network, entry + kEntryNetworkAt, 4);
    std::memcpy(item->serverAddress.node, entry + kEntryNodeAt, 6);
    item->serverAddress.socket = getWord(entry + kEntrySocketAt);
    item->hops = getWord(entry + kEntryHopsAt);
}

void sapPrintableName(const uint8_t* name, char* out) {
    char* p = out;
    // The index is tested before the byte is read, because a full name has no zero to stop at. If
    // all 48 bytes need escaping, the output is 192 characters and the final zero.
    for (int i = 0; i < kSapNameSize && name[i] != 0; ++i) {
        uint8_t c = name[i];
        if (printable(c)) {
            *p++ = static_cast<char>(c);
        } else if (c == '\\') {
            *p++ = '\\';
            *p++ = '\\';
        } else {
            // The size 5 covers four characters and a zero, so 0x1B becomes \x1B. Advancing by 4
            // lets the next character overwrite that zero.
            std::snprintf(p, 5, "\\x%02X", c);
            p += 4;
        }
    }
    *p = '\0';
}

// Bytes after the first zero do not count, so two names that differ only in leftover padding are
// equal.
bool sapNamesEqual(const uint8_t* a, const uint8_t* b) {
    return std::strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b),
                        kSapNameSize) == 0;
}
