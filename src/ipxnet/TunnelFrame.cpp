/*
 * Translates between IpxHeader values and the 30 bytes that start a tunnel frame, and builds and
 * recognises the control frames. Received bytes go through decodeHeader() first, and the tests
 * then look only at the decoded header. The makers fill in two addresses and leave the writing to
 * encodeControl(). Makers and tests rely on the same socket, node and network values, so a change
 * to one side needs the same change on the other.
 */
#include "ipxnet/TunnelFrame.h"

#include <cstring>

namespace TunnelFrame {

const uint8_t kBroadcastNode[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const uint8_t kPingNode[6] = {0x02, 0xFF, 0xFF, 0xFF, 0x00, 0x00};

namespace {

void put16(uint8_t* out, uint16_t value) {
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

// Puts the bytes together by shifts, so neither the host's byte order nor the alignment of the
// data matters.
uint16_t get16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] << 8 | in[1]);
}

void putAddress(uint8_t* out, const IpxAddress& address) {
    std::memcpy(out, address.network, 4);
    std::memcpy(out + 4, address.node, 6);
    put16(out + 10, address.socket);
}

void getAddress(const uint8_t* in, IpxAddress& address) {
    std::memcpy(address.network, in, 4);
    std::memcpy(address.node, in + 4, 6);
    address.socket = get16(in + 10);
}

// The IpxHeader defaults do the rest: length 30 equals kHeaderSize, so a receiver's decodeHeader()
// accepts the frame without any payload.
void encodeControl(const IpxAddress& destination, const IpxAddress& source,
                   uint8_t out[kHeaderSize]) {
    IpxHeader header;
    header.destination = destination;
    header.source = source;
    encodeHeader(header, out);
}

}  // namespace

// Layout by offset: checksum 0, length 2, transport control 4, packet type 5, destination 6 to 17,
// source 18 to 29. The length is written as given, so the caller must have set it to the size of
// the whole packet.
void encodeHeader(const IpxHeader& header, uint8_t out[kHeaderSize]) {
    put16(out, header.checksum);
    put16(out + 2, header.length);
    out[4] = header.transportControl;
    out[5] = header.packetType;
    putAddress(out + 6, header.destination);
    putAddress(out + 18, header.source);
}

bool decodeHeader(const uint8_t* data, size_t size, IpxHeader& header) {
    // The size test must come first, as it keeps get16() from reading past a short datagram. A
    // 40-byte datagram passes only if its length bytes are 00 28; with 00 1E it is refused.
    if (size < kHeaderSize || get16(data + 2) != size) {
        return false;
    }
    header.checksum = get16(data);
    header.length = get16(data + 2);
    header.transportControl = data[4];
    header.packetType = data[5];
    getAddress(data + 6, header.destination);
    getAddress(data + 18, header.source);
    return true;
}

bool isBroadcastNode(const uint8_t node[6]) {
    return std::memcmp(node, kBroadcastNode, 6) == 0;
}

bool isZeroNode(const uint8_t node[6]) {
    static const uint8_t zero[6] = {};
    return std::memcmp(node, zero, 6) == 0;
}

void nodeFromEndpoint(const UdpEndpoint& endpoint, uint8_t node[6]) {
    node[0] = static_cast<uint8_t>(endpoint.ip >> 24);
    node[1] = static_cast<uint8_t>(endpoint.ip >> 16);
    node[2] = static_cast<uint8_t>(endpoint.ip >> 8);
    node[3] = static_cast<uint8_t>(endpoint.ip);
    put16(node + 4, endpoint.port);
}

UdpEndpoint endpointFromNode(const uint8_t node[6]) {
    UdpEndpoint endpoint;
    // The casts come before the shifts because a byte of 0x80 or more, promoted to int, would not
    // fit when shifted by 24.
    endpoint.ip = static_cast<uint32_t>(node[0]) << 24 | static_cast<uint32_t>(node[1]) << 16 |
                  static_cast<uint32_t>(node[2]) << 8 | node[3];
    endpoint.port = get16(node + 4);
    return endpoint;
}

bool isRegistrationRequest(const IpxHeader& header) {
    return header.destination.socket == kControlSocket && header.source.socket == kControlSocket &&
           isZeroNode(header.destination.node);
}

// Both sides use the control socket in requests too, so the server's network and a real assigned
// node are what tell an answer apart; the node tests rule out requests (zero) and pings
// (broadcast).
bool isRegistrationAnswer(const IpxHeader& header) {
    static const uint8_t serverNetwork[4] = {0, 0, 0, 1};
    return header.destination.socket == kControlSocket && header.source.socket == kControlSocket &&
           std::memcmp(header.source.network, serverNetwork, 4) == 0 &&
           !isBroadcastNode(header.destination.node) && !isZeroNode(header.destination.node);
}

// Looks at the destination alone, so the sender's node plays no part in the decision.
bool isPing(const IpxHeader& header) {
    return header.destination.socket == kControlSocket && isBroadcastNode(header.destination.node);
}

bool isPingAnswer(const IpxHeader& header) {
    return header.destination.socket == kControlSocket &&
           std::memcmp(header.destination.node, kPingNode, 6) == 0;
}

// Sets only the sockets; isRegistrationRequest() matches the result through the zero node of a
// default IpxAddress.
void makeRegistrationRequest(uint8_t out[kHeaderSize]) {
    IpxAddress control;
    control.socket = kControlSocket;
    encodeControl(control, control, out);
}

void makeRegistrationAnswer(const uint8_t assignedNode[6], const uint8_t hubNode[6],
                            uint8_t out[kHeaderSize]) {
    IpxAddress destination;
    std::memcpy(destination.node, assignedNode, 6);
    destination.socket = kControlSocket;
    IpxAddress source;
    // This makes the network 00 00 00 01, which isRegistrationAnswer() requires.
    source.network[3] = 1;
    std::memcpy(source.node, hubNode, 6);
    source.socket = kControlSocket;
    encodeControl(destination, source, out);
}

void makePing(uint8_t out[kHeaderSize]) {
    IpxAddress destination;
    std::memcpy(destination.node, kBroadcastNode, 6);
    destination.socket = kControlSocket;
    IpxAddress source;
    // An answer goes back to the ping's source, so this node is what lets isPingAnswer() recognise
    // it.
    std::memcpy(source.node, kPingNode, 6);
    encodeControl(destination, source, out);
}

void makePingAnswer(const IpxHeader& ping, const uint8_t ownNetwork[4], const uint8_t ownNode[6],
                    uint8_t out[kHeaderSize]) {
    IpxAddress destination = ping.source;
    // The socket is set explicitly because makePing() leaves the source socket at its default,
    // while isPingAnswer() wants the control socket.
    destination.socket = kControlSocket;
    IpxAddress source;
    std::memcpy(source.network, ownNetwork, 4);
    std::memcpy(source.node, ownNode, 6);
    encodeControl(destination, source, out);
}

}  // namespace TunnelFrame
