#pragma once

#include <cstddef>
#include <cstdint>

#include "ipxnet/IpxAddress.h"
#include "ipxnet/UdpEndpoint.h"

// The IPX header that starts every tunnel frame (one UDP datagram = one IPX
// packet), every multi-byte field most significant byte first.
struct IpxHeader {
    uint16_t checksum = 0xFFFF;  // 0xFFFF: no checksum
    uint16_t length = 30;        // whole packet, header included
    uint8_t transportControl = 0;
    uint8_t packetType = 0;
    IpxAddress destination;
    IpxAddress source;
};

// Pure functions over tunnel frames: the codec, and the few control frames
// (registration, keep-alive) that the tunnel protocol adds to plain IPX.
namespace TunnelFrame {

constexpr size_t kHeaderSize = 30;
// The largest IPX packet we send or accept: what one Ethernet frame carries,
// which is the most any tunnel peer or bridged LAN expects. It also bounds
// what one queued datagram can cost.
constexpr size_t kMaxPacket = 1500;
// Socket 2 carries the tunnel's own registration and keep-alive frames.
constexpr uint16_t kControlSocket = 2;

extern const uint8_t kBroadcastNode[6];
// Source node of a hub's keep-alive ping.
extern const uint8_t kPingNode[6];

void encodeHeader(const IpxHeader& header, uint8_t out[kHeaderSize]);
// False, and `header` untouched, unless `size` is at least a header and the
// length field says exactly `size`: a frame is trusted no further than that.
bool decodeHeader(const uint8_t* data, size_t size, IpxHeader& header);

bool isBroadcastNode(const uint8_t node[6]);
bool isZeroNode(const uint8_t node[6]);

// The node a tunnel server assigns to a client: its IPv4 address, then its
// UDP port.
void nodeFromEndpoint(const UdpEndpoint& endpoint, uint8_t node[6]);
UdpEndpoint endpointFromNode(const uint8_t node[6]);

bool isRegistrationRequest(const IpxHeader& header);
// The servers answer from network 00 00 00 01; a frame that a client sent
// and the server relayed carries the client's own network.
bool isRegistrationAnswer(const IpxHeader& header);
bool isPing(const IpxHeader& header);
// The answer to a hub's ping (addressed to the ping node).
bool isPingAnswer(const IpxHeader& header);

void makeRegistrationRequest(uint8_t out[kHeaderSize]);
void makeRegistrationAnswer(const uint8_t assignedNode[6], const uint8_t hubNode[6],
                            uint8_t out[kHeaderSize]);
void makePing(uint8_t out[kHeaderSize]);
void makePingAnswer(const IpxHeader& ping, const uint8_t ownNetwork[4], const uint8_t ownNode[6],
                    uint8_t out[kHeaderSize]);

}  // namespace TunnelFrame
